#pragma once
// The release both programs print with --version.

#include <string>
#include <string_view>

namespace daytally {

std::string_view Version();

// What --version prints: the program's name and version, then its copyright
// and licence, each on a line of its own.
std::string VersionText(std::string_view program);

}  // namespace daytally
