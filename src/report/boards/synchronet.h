#pragma once
// A Synchronet board, read from its own files below the sbbs directory:
//   ctrl/dsts.ini        the system's day so far (every node and the FTP server)
//   ctrl/csts.tab        one line for each day closed, appended at the new day
//   data/dirs/<code>.sid each file area's index, one 128-byte record a file
// The data directory is taken as data/ beside ctrl/, where Synchronet puts it
// when installed; a board that keeps it elsewhere is given by its root the
// same way (a link named data in the sbbs directory is followed).
//
// An area is named by its internal code, the library's code prefix and the
// directory's code suffix, in any case: it names data/dirs/<code>.sid.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/board.h"

namespace report {

std::unique_ptr<Board> OpenSynchronetBoard(std::string_view root);

// The codes of the file areas the board has (its .sid files), sorted, for
// daytally --check; empty when data/dirs cannot be listed.
std::vector<std::string> SynchronetAreas(std::string_view root);

namespace synchronet {

// A byte count as Synchronet writes one into an .ini file: a plain number, or
// a %g mantissa ("2", "1.5", "1.23457e+06") with a K, M, G, T, P or E
// suffix of powers of 1024. nullopt when the text is no such count.
std::optional<std::uint64_t> ParseByteCount(std::string_view text);

}  // namespace synchronet
}  // namespace report
