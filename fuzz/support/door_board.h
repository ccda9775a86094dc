#pragma once
// The whole door run in-process on a board written by the board tool, some of
// whose files a fuzz target replaces with its own bytes. The board lives in a
// temporary directory for the life of the fuzzer; each run starts from the
// board as written.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/clock.h"

namespace fuzzsupport {

// Splits a target's input into the files it stands for: the parts between
// occurrences of kFileSeparator, in order. Seeds are files joined with it.
inline constexpr std::string_view kFileSeparator = "\n=DAYTALLY-FUZZ-NEXT-FILE=\n";
std::vector<std::string> SplitFiles(std::span<const std::uint8_t> data);

// Runs "daytally 1" on the sample board with `files` (board file name to
// bytes) in place of the board's own, on a set clock standing at `now`, with
// a few Enter and Space keys waiting for its prompts. Returns the exit code;
// aborts when it is none the door may end with. `args` are the door's
// arguments after its name.
int RunDoor(const std::map<std::string, std::string>& files, const platform::pc::LocalTime& now,
            const std::vector<std::string>& args = {"1"});

// The board's directory and the sample board's clock.
const std::string& BoardDir();
platform::pc::LocalTime BoardTime();

}  // namespace fuzzsupport
