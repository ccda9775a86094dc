// The node configuration and the drop file from any bytes, through the whole
// door: input is CONFIG.1, then KVDOOR.1, joined by the file separator.
#include <cstddef>
#include <cstdint>
#include <map>

#include "support/door_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzzsupport::SplitFiles({data, size});
  std::map<std::string, std::string> files{{"CONFIG.1", parts[0]}};
  if (parts.size() > 1) files["KVDOOR.1"] = parts[1];
  fuzzsupport::RunDoor(files, fuzzsupport::BoardTime());
  return 0;
}
