// The upload scan and the listing on any UPLOAD.DAT at any time of any day,
// through the whole door: the first six bytes set the clock (years from 1980,
// month, day, hour, minute, second, each taken into its range), the rest is
// the log. Each whole record is also put to the scan's fast start test and
// the plain one, which must agree on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>

#include "report/boards/native_records.h"
#include "report/boards/native_start.h"
#include "support/door_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  platform::pc::LocalTime now;
  now.year = 1980 + data[0] % 120;
  now.month = 1 + data[1] % 12;
  const bool leap = now.year % 4 == 0 && (now.year % 100 != 0 || now.year % 400 == 0);
  now.day = 1 + data[2] % (now.month == 2 && !leap ? 28 : kDaysIn[now.month - 1]);
  now.hour = data[3] % 24;
  now.minute = data[4] % 60;
  now.second = data[5] % 60;
  const std::string log(reinterpret_cast<const char*>(data) + 6, size - 6);
  const report::Moment since{0, now};
  constexpr std::size_t kRecord = report::UploadRecord::kSize;
  for (std::size_t at = 0; at + kRecord <= log.size(); at += kRecord) {
    const auto record = std::span(reinterpret_cast<const std::uint8_t*>(log.data()) + at, kRecord);
    // The record's own conference, so that its date decides, and another.
    std::int32_t own;
    std::memcpy(&own, record.data() + report::UploadRecord::kConference, sizeof own);
    for (const std::int32_t conference : {own, own ^ 1})
      if (report::ScanTakesAsStart(record, since, conference) !=
          report::PlainTestTakesAsStart(record, since, conference))
        std::abort();
  }
  fuzzsupport::RunDoor({{"UPLOAD.DAT", log}}, now);
  return 0;
}
