#pragma once
// A WWIV 5 board: the figures and file lists the report asks for, read from
// the files WWIV keeps in its data directory (see docs/boards/wwiv.md).
//
// `root` is the WWIV directory, the one holding config.json. The data
// directory is config.json's "datadir" (relative to the root unless
// absolute); a board without config.json has it at data/ beside it, where
// every WWIV 5 install puts it. An area is a directory's "filename" as
// dirs.json lists it, whose files are in <datadir>/<filename>.dir.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/board.h"

namespace report {

// Reads config.json now (a fault there ends the run); the other files are
// read when asked for.
std::unique_ptr<Board> OpenWwivBoard(std::string_view root);

// The file names of the board's directories, in dirs.json's order: the
// areas daytally --check offers the sysop.
std::vector<std::string> WwivAreas(std::string_view root);

}  // namespace report
