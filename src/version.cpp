#include "version.h"

namespace daytally {

// The build gives the project's version; see project() in CMakeLists.txt.
std::string_view Version() { return DAYTALLY_VERSION; }

std::string VersionText(std::string_view program) {
  std::string text(program);
  text += ' ';
  text += Version();
  text +=
      "\nCopyright (c) 2027 the daytally authors\n"
      "Released under the MIT licence: free to use, copy, change and pass on, with no warranty.\n";
  return text;
}

}  // namespace daytally
