#pragma once
// A look at a directory the door will create files in, without creating one.

#include <string>
#include <string_view>

namespace platform::dos {

// What keeps this process from creating files in the directory `dosDir` names,
// in the sysop's terms: "/bbs (DOS path C:\BBS): Permission denied". Empty
// when nothing does.
std::string CreateProblem(std::string_view dosDir);

}  // namespace platform::dos
