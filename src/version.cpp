#include "version.h"

namespace daytally {

// The build gives the project's version; see project() in CMakeLists.txt.
std::string_view Version() { return DAYTALLY_VERSION; }

}  // namespace daytally
