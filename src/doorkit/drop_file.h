#pragma once
// The forms of drop file a board writes for the door, in one table: each
// reads its file into the kit's Caller at start-up, and a form the board
// reads again after the door puts the Caller's fields back into the bytes it
// was read from at the end, every other byte as it was.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "doorkit/caller.h"

namespace doorkit {

struct DropFileForm {
  std::string_view name;
  // The file's name in the node's data directory.
  std::string (*fileName)(int node);
  // The form's exact record size: a longer file is read that far. 0 for a
  // text form, read whole up to kMaxDropFileBytes.
  std::size_t recordSize;
  // Fills what the form gives; false for bytes that are not this form.
  bool (*read)(std::span<const std::uint8_t> bytes, Caller& caller);
  // Writes the caller's fields back into the bytes as read; nullptr for a
  // form the board does not read back, which the door then leaves alone.
  void (*writeBack)(const Caller& caller, std::span<std::uint8_t> bytes);
};

// A text drop file longer than this is not one.
inline constexpr std::size_t kMaxDropFileBytes = 64 << 10;

// The board's own KVDOOR.<node>: the form the door reads unless told otherwise.
inline constexpr std::string_view kNativeDropFile = "KVDOOR";

std::span<const DropFileForm> DropFileForms();
// The form of that name; nullptr for one not in the table.
const DropFileForm* FindDropFileForm(std::string_view name);

// The native form's two steps, for its entry and for tests.
bool ReadKvdoor(std::span<const std::uint8_t> bytes, Caller& caller);
void WriteBackKvdoor(const Caller& caller, std::span<std::uint8_t> bytes);

}  // namespace doorkit
