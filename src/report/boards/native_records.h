#pragma once
// The native board's two shared records the report reads, as exact byte
// images: each node's statistics file BBS<node>.DAT, and one record of the
// upload log UPLOAD.DAT, which every node appends to. The door reads them and
// daytally-board writes them from these layouts alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/records.h"

namespace report {

// One node's 350-byte statistics file; the report reads six of its fields.
class NodeStatsRecord : public doorkit::RecordImage<350> {
 public:
  static constexpr std::size_t kTodayCalls = 0x0A;
  static constexpr std::size_t kTodayFiles = 0x10;
  static constexpr std::size_t kTodayBytes = 0x16;
  static constexpr std::size_t kYesterdayCalls = 0x68;
  static constexpr std::size_t kYesterdayFiles = 0x70;
  static constexpr std::size_t kYesterdayBytes = 0x76;

  std::int16_t TodayCalls() const { return Get<std::int16_t>(kTodayCalls); }
  void SetTodayCalls(std::int16_t v) { Put(kTodayCalls, v); }
  std::int16_t TodayFiles() const { return Get<std::int16_t>(kTodayFiles); }
  void SetTodayFiles(std::int16_t v) { Put(kTodayFiles, v); }
  std::int32_t TodayBytes() const { return Get<std::int32_t>(kTodayBytes); }
  void SetTodayBytes(std::int32_t v) { Put(kTodayBytes, v); }
  std::int16_t YesterdayCalls() const { return Get<std::int16_t>(kYesterdayCalls); }
  void SetYesterdayCalls(std::int16_t v) { Put(kYesterdayCalls, v); }
  std::int16_t YesterdayFiles() const { return Get<std::int16_t>(kYesterdayFiles); }
  void SetYesterdayFiles(std::int16_t v) { Put(kYesterdayFiles, v); }
  std::int32_t YesterdayBytes() const { return Get<std::int32_t>(kYesterdayBytes); }
  void SetYesterdayBytes(std::int32_t v) { Put(kYesterdayBytes, v); }
};

// One 151-byte record of the upload log. The scan looks at a million of them
// where they lie in its read buffer, through these offsets; the image is for
// whoever writes one.
class UploadRecord : public doorkit::RecordImage<151> {
 public:
  static constexpr doorkit::StringSlot kPath{0x00, 61};
  static constexpr doorkit::StringSlot kDate{0x3D, 9};  // MM-DD-YY
  static constexpr doorkit::StringSlot kTime{0x46, 9};  // HH:MM:SS
  static constexpr std::size_t kConference = 0x8D;

  std::string Path() const { return Text(kPath); }
  void SetPath(std::string_view s) { SetText(kPath, s); }
  std::string Date() const { return Text(kDate); }
  void SetDate(std::string_view s) { SetText(kDate, s); }
  std::string Time() const { return Text(kTime); }
  void SetTime(std::string_view s) { SetText(kTime, s); }
  std::int32_t Conference() const { return Get<std::int32_t>(kConference); }
  void SetConference(std::int32_t v) { Put(kConference, v); }
};

}  // namespace report
