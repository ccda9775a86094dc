#pragma once
// The kinds of board the report can read, by name: one table, each entry
// the function that opens that kind's records. Adding a kind is one entry.

#include <memory>
#include <span>
#include <string_view>

#include "report/board.h"

namespace report {

// Opens a board's records from `root`, where that kind keeps them (a
// directory, a database, a file naming them); a fault ends the process
// through platform::dos::FileError, as board.h says.
using BoardOpener = std::unique_ptr<Board> (*)(std::string_view root);

struct BoardKind {
  std::string_view name;
  BoardOpener open;
};

// The board the door reads unless told otherwise; its root is the node
// configuration CONFIG.<node>.
inline constexpr std::string_view kNativeBoardKind = "native";

std::span<const BoardKind> BoardKinds();
// The board of kind `kind` at `root`; nullptr for a kind not in the table.
std::unique_ptr<Board> OpenBoard(std::string_view kind, std::string_view root);

}  // namespace report
