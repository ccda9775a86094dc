/*
 * Finds a board kind by name in one constant table and runs that entry's opener on the given root.
 */
#include "report/boards/kinds.h"

#include "report/boards/enigma.h"
#include "report/boards/native.h"
#include "report/boards/synchronet.h"
#include "report/boards/wwiv.h"

namespace report {
namespace {

constexpr BoardKind kBoardKinds[] = {
    {kNativeBoardKind, OpenNativeBoard},
    {"enigma", OpenEnigmaBoard},
    {"synchronet", OpenSynchronetBoard},
    {"wwiv", OpenWwivBoard},
};

}  // namespace

std::span<const BoardKind> BoardKinds() { return kBoardKinds; }

std::unique_ptr<Board> OpenBoard(std::string_view kind, std::string_view root) {
  // Names compare exactly, case included: "WWIV" matches no entry, so no opener runs and the
  // result is nullptr.
  for (const BoardKind& k : kBoardKinds)
    if (k.name == kind) return k.open(root);
  return nullptr;
}

}  // namespace report
