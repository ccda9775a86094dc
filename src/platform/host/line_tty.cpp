#include "platform/host/lines.h"

namespace platform {

OpenedLine OpenDeviceLine(const std::string& path, LineOptions options) {
  (void)options;
  return {nullptr, path + ": serial ports are not supported yet"};
}

}  // namespace platform
