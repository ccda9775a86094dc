// The upload scan and the listing on any UPLOAD.DAT at any time of any day,
// through the whole door: the first six bytes set the clock (years from 1980,
// month, day, hour, minute, second, each taken into its range), the rest is
// the log.
#include <cstddef>
#include <cstdint>
#include <map>

#include "support/door_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  platform::LocalTime now;
  now.year = 1980 + data[0] % 120;
  now.month = 1 + data[1] % 12;
  const bool leap = now.year % 4 == 0 && (now.year % 100 != 0 || now.year % 400 == 0);
  now.day = 1 + data[2] % (now.month == 2 && !leap ? 28 : kDaysIn[now.month - 1]);
  now.hour = data[3] % 24;
  now.minute = data[4] % 60;
  now.second = data[5] % 60;
  const std::string log(reinterpret_cast<const char*>(data) + 6, size - 6);
  fuzzsupport::RunDoor({{"UPLOAD.DAT", log}}, now);
  return 0;
}
