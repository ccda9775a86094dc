/*
 * Holds the table of drop-file forms and the native form's conversion between record bytes and a
 * Caller. Reading copies the record's fields out through DoorInfoRecord. Writing back reads the
 * same bytes a second time to learn what the board had put there, sets only the fields that now
 * differ, and copies the record over the original, so bytes without a changed field keep their
 * values.
 */
#include "doorkit/drop_file.h"

#include <algorithm>
#include <bit>
#include <string>
#include <type_traits>

#include "doorkit/records.h"

namespace doorkit {
namespace {

std::string KvdoorName(int node) { return "KVDOOR." + std::to_string(node); }

constexpr std::string_view kAnsiMode = "ANS";

// Works on a copy, bounded by the shorter of the two sizes, so neither a short nor a long input is
// overrun.
DoorInfoRecord ImageOf(std::span<const std::uint8_t> bytes) {
  DoorInfoRecord rec;
  std::copy_n(bytes.begin(), std::min(bytes.size(), rec.bytes.size()), rec.bytes.begin());
  return rec;
}

// A field goes back only where the visit changed it: a flag the board wrote
// as 2 and nobody switched stays 2, a name past its slot stays as written.
template <typename T, typename Set>
void IfChanged(const T& now, const T& was, Set set) {
  if constexpr (std::is_same_v<T, double>) {
    // Compares bit patterns, not values: a NaN the visit left alone counts as unchanged, though it
    // never equals itself, while 0.0 turned into -0.0 counts as a change.
    if (std::bit_cast<std::uint64_t>(now) != std::bit_cast<std::uint64_t>(was)) set(now);
  } else {
    if (now != was) set(now);
  }
}

constexpr DropFileForm kForms[] = {
    {kNativeDropFile, KvdoorName, DoorInfoRecord::kSize, ReadKvdoor, WriteBackKvdoor},
};

}  // namespace

std::span<const DropFileForm> DropFileForms() { return kForms; }

const DropFileForm* FindDropFileForm(std::string_view name) {
  // The match is exact, case included.
  for (const DropFileForm& f : kForms)
    if (f.name == name) return &f;
  return nullptr;
}

bool ReadKvdoor(std::span<const std::uint8_t> bytes, Caller& caller) {
  // Checked before anything is assigned, so a refused file leaves the caller untouched. Bytes past
  // the record are ignored.
  if (bytes.size() < DoorInfoRecord::kSize) return false;
  const DoorInfoRecord d = ImageOf(bytes);
  caller.UserName = d.UserName();
  caller.SecondLine = d.UserSecondLine();
  caller.ConferenceAccess = d.ConferenceAccess();
  caller.SecurityLevel = d.SecurityLevel();
  caller.UploadCount = d.UploadCount();
  caller.DownloadCount = d.DownloadCount();
  caller.UploadAmount = d.UploadAmount();
  caller.DownloadAmount = d.DownloadAmount();
  caller.TimeAllowedSecs = d.TimeAllowedSecs();
  caller.ChatEntered = d.ChatEntered();
  caller.CarrierLost = d.CarrierLost();
  caller.FlagS = d.FlagS();
  caller.FlagC = d.FlagC();
  caller.StatusBarOn = d.StatusBarOn();
  caller.CaptureOn = d.CaptureOn();
  caller.FlagF = d.FlagF();
  caller.SysopPaged = d.SysopPaged();
  caller.Ansi = d.GraphicsMode() == kAnsiMode;
  caller.LocalMode = d.LocalMode();
  // The record supplies only the local flag, so Comm is derived from it and has no write-back of
  // its own.
  caller.Comm = caller.LocalMode ? CommKind::kLocal : CommKind::kSerial;
  caller.BaudRate = d.BaudRate();
  return true;
}

// The graphics mode is the board's: the sysop's switch of it (Alt-A) is the
// kit's terminal mode alone, and Comm follows the local mode.
void WriteBackKvdoor(const Caller& c, std::span<std::uint8_t> bytes) {
  Caller was;
  // The bytes must still be as the board wrote them, since they are the baseline for every
  // comparison below. Too short a buffer is left unwritten.
  if (!ReadKvdoor(bytes, was)) return;
  DoorInfoRecord d = ImageOf(bytes);
  // If the board wrote 5 uploads and the caller still has 5, the setter is not called; at 6 it is,
  // and only that field is set.
  IfChanged(c.UserName, was.UserName, [&](const std::string& v) { d.SetUserName(v); });
  IfChanged(c.SecondLine, was.SecondLine, [&](const std::string& v) { d.SetUserSecondLine(v); });
  IfChanged(c.ConferenceAccess, was.ConferenceAccess, [&](const std::string& v) { d.SetConferenceAccess(v); });
  IfChanged(c.SecurityLevel, was.SecurityLevel, [&](std::int32_t v) { d.SetSecurityLevel(static_cast<std::uint8_t>(v)); });
  IfChanged(c.UploadCount, was.UploadCount, [&](std::int32_t v) { d.SetUploadCount(v); });
  IfChanged(c.DownloadCount, was.DownloadCount, [&](std::int32_t v) { d.SetDownloadCount(v); });
  IfChanged(c.UploadAmount, was.UploadAmount, [&](double v) { d.SetUploadAmount(v); });
  IfChanged(c.DownloadAmount, was.DownloadAmount, [&](double v) { d.SetDownloadAmount(v); });
  IfChanged(c.TimeAllowedSecs, was.TimeAllowedSecs, [&](std::int32_t v) { d.SetTimeAllowedSecs(v); });
  IfChanged(c.ChatEntered, was.ChatEntered, [&](bool v) { d.SetChatEntered(v); });
  IfChanged(c.CarrierLost, was.CarrierLost, [&](bool v) { d.SetCarrierLost(v); });
  IfChanged(c.FlagS, was.FlagS, [&](bool v) { d.SetFlagS(v); });
  IfChanged(c.FlagC, was.FlagC, [&](bool v) { d.SetFlagC(v); });
  IfChanged(c.StatusBarOn, was.StatusBarOn, [&](bool v) { d.SetStatusBarOn(v); });
  IfChanged(c.CaptureOn, was.CaptureOn, [&](bool v) { d.SetCaptureOn(v); });
  IfChanged(c.FlagF, was.FlagF, [&](bool v) { d.SetFlagF(v); });
  IfChanged(c.SysopPaged, was.SysopPaged, [&](bool v) { d.SetSysopPaged(v); });
  IfChanged(c.LocalMode, was.LocalMode, [&](bool v) { d.SetLocalMode(v); });
  IfChanged(c.BaudRate, was.BaudRate, [&](std::int32_t v) { d.SetBaudRate(v); });
  // Setters change the copy alone; the caller's buffer takes the result here in one step, and
  // anything beyond the record stays as it was.
  std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin());
}

}  // namespace doorkit
