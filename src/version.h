#pragma once
// The release both programs print with --version.

#include <string_view>

namespace daytally {

std::string_view Version();

}  // namespace daytally
