#pragma once
// The ENiGMA½ board: its file base and its event logs, two SQLite databases
// below the install directory (db/file.sqlite3, db/system.sqlite3), read as
// the board keeps writing them. The area is the board's area tag.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/board.h"

namespace report {

// `installDir` is the directory ENiGMA½ runs from, the one holding db/. Each
// database is opened at its first use and kept for the run.
std::unique_ptr<Board> OpenEnigmaBoard(std::string_view installDir);

// The tags of the areas that hold files, in order, without the board's own
// internal areas: what --check offers when the configured tag is not among
// them. An area configured on the board that has never held a file is not
// known to the database, so it is not listed.
std::vector<std::string> EnigmaAreas(std::string_view installDir);

}  // namespace report
