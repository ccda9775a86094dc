#pragma once
// The text drop files today's boards write for a door, read into the kit's
// Caller: DOOR.SYS (52 lines, or the short form's 31), DOOR32.SYS (11),
// DORINFOn.DEF (13, or WWIV's 12) and WWIV's CHAIN.TXT. Each reader takes the
// file's bytes as the board wrote them (CR LF or LF, code page 437, with or
// without a last line end) and keeps text in code page 437. Nothing is ever
// written back to these files: the board charges the time it measured itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "doorkit/caller.h"

namespace doorkit {

enum class DropForm : std::uint8_t { kDoorSys, kDoor32Sys, kDorInfo, kChainTxt };

struct DropFileName {
  DropForm form;
  // DORINFOn.DEF only: the node the name gives, 0 where it gives none. Boards
  // name nodes 1 to 9 alike; ENiGMA writes 0 for node 10 and a, b, ... from
  // node 11, Synchronet writes the node in hexadecimal (A for node 10, 10
  // for node 16), so a single letter A to F could be either and gives none.
  int node = 0;
};

// The form a file's name says, whatever its case ("door32.sys", "DORINFOA.DEF");
// a directory before the name is passed over. None for any other name.
std::optional<DropFileName> DropFileFromName(std::string_view fileName);

struct DropRead {
  std::optional<Caller> caller;  // none when the file is refused
  // Why, naming the file and its line, in the sysop's terms:
  // "line 18 of DOOR.SYS: time left in seconds expected, found \"abc\"".
  std::string error;
};

// One reader per form. `fileName` is the name the board gave the file: the
// messages name it so, and DORINFOn.DEF's node comes from it.
DropRead ReadDoorSys(std::span<const std::uint8_t> bytes, std::string_view fileName);
DropRead ReadDoor32Sys(std::span<const std::uint8_t> bytes, std::string_view fileName);
DropRead ReadDorInfo(std::span<const std::uint8_t> bytes, std::string_view fileName);
DropRead ReadChainTxt(std::span<const std::uint8_t> bytes, std::string_view fileName);

// The reader the name says; a name that is no drop form's is refused.
DropRead ReadDropFile(std::span<const std::uint8_t> bytes, std::string_view fileName);

}  // namespace doorkit
