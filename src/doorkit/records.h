/*
 * Gives typed access to two fixed-size records while they stay raw bytes, so reading and writing a
 * file needs no packing step. RecordImage owns the byte array and the protected helpers for
 * counted strings, little-endian numbers and one-byte flags; the two derived classes add offsets
 * and named accessors, but no data of their own. Loading fills the array through span(), after
 * which a getter decodes straight from the bytes and a setter changes them in place. Nothing is
 * cached, so there is no separate commit step, and the same span holds the current image. Offsets
 * count from the start of the record.
 */
#pragma once
// The board's two per-node records as exact byte images: the node
// configuration CONFIG.<node> and the drop file KVDOOR.<node>. Only the listed
// fields are interpreted; every other byte goes back exactly as it was read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/bytes.h"
#include "platform/dos/counted_string.h"

namespace doorkit {

// A counted-string field: its offset and the bytes of its slot (length byte included).
struct StringSlot {
  std::size_t offset;
  // Because the length byte is counted here, the text itself has at most slot - 1 characters: a
  // slot of 4 holds 3.
  std::size_t slot;
};

// Size must be the exact length of the file's record, since span() covers the whole array and sets
// how much is read or written. The helpers take bare offsets, so each field must end within Size.
template <std::size_t Size>
class RecordImage {
 public:
  static constexpr std::size_t kSize = Size;
  // Zeroed at construction, so a record not yet filled reads its numbers as 0 and its flags as
  // off.
  std::array<std::uint8_t, Size> bytes{};

  std::span<std::uint8_t> span() { return bytes; }
  std::span<const std::uint8_t> span() const { return bytes; }

 protected:
  std::string Text(StringSlot f) const { return platform::dos::ReadCountedField(bytes, f.offset, f.slot); }
  void SetText(StringSlot f, std::string_view s) { platform::dos::WriteCountedField(bytes, f.offset, f.slot, s); }
  // Fields need not be aligned: 0x0E3, for one, holds a four-byte number at an odd offset. Loading
  // by offset avoids casting a pointer into the array.
  template <typename T>
  T Get(std::size_t offset) const { return platform::dos::LoadLE<T>(bytes, offset); }
  // T is deduced from the argument, so the setter's parameter type decides how many bytes are
  // overwritten. Changing a parameter from int32 to a wider type would spill into the next field.
  template <typename T>
  void Put(std::size_t offset, T v) { platform::dos::StoreLE<T>(bytes, offset, v); }
  // Any nonzero byte counts as on, whereas SetFlag stores exactly 1 or 0; setting a flag that was
  // read as 0xFF therefore changes its byte to 1.
  bool Flag(std::size_t offset) const { return bytes[offset] != 0; }
  void SetFlag(std::size_t offset, bool on) { bytes[offset] = on ? 1 : 0; }
  // A toggle writes 1 for a flag that was 0 and 0 for any other value.
  void ToggleFlag(std::size_t offset) { bytes[offset] = bytes[offset] == 0 ? 1 : 0; }
};

class BbsConfigRecord : public RecordImage<10000> {
 public:
  // The slot size is the distance to the next field, 549 bytes here, which is more than a length
  // byte and its 255 characters can fill.
  static constexpr StringSlot kDataDirectory{0x0AE, 0x2D3 - 0x0AE};
  static constexpr StringSlot kLogDirectory{0x2D3, 0x34D - 0x2D3};
  static constexpr std::size_t kComIrq = 0x34D;
  // These fields touch: 0x34E plus 4 is 0x352, and 0x352 plus 7 is 0x359, the port number.
  // Enlarging one slot would run into its neighbour.
  static constexpr StringSlot kComVectorText{0x34E, 4};
  static constexpr StringSlot kComBaseText{0x352, 7};
  static constexpr std::size_t kComPortNumber = 0x359;
  static constexpr std::size_t kNodeCount = 0x603;
  static constexpr std::size_t kStatusForeground = 0x60A;
  static constexpr std::size_t kStatusBackground = 0x60B;
  static constexpr std::size_t kPagedForeground = 0x60C;
  static constexpr std::size_t kLocalNoColour = 0x611;
  static constexpr std::size_t kSysopMacros = 0x909;
  static constexpr std::size_t kMacroSlot = 66;
  static constexpr int kMacroCount = 20;

  // Without a trailing backslash: the session appends names that begin with one.
  std::string DataDirectory() const { return Text(kDataDirectory); }
  void SetDataDirectory(std::string_view s) { SetText(kDataDirectory, s); }
  std::string LogDirectory() const { return Text(kLogDirectory); }
  void SetLogDirectory(std::string_view s) { SetText(kLogDirectory, s); }
  std::uint8_t ComIrq() const { return bytes[kComIrq]; }
  void SetComIrq(std::uint8_t v) { bytes[kComIrq] = v; }
  std::string ComVectorText() const { return Text(kComVectorText); }
  void SetComVectorText(std::string_view s) { SetText(kComVectorText, s); }
  // An address kept as text; the session parses it as a number and takes 0 when it does not parse.
  std::string ComBaseText() const { return Text(kComBaseText); }
  void SetComBaseText(std::string_view s) { SetText(kComBaseText, s); }
  // Counted from 1; the session subtracts 1 to get its port index.
  std::uint8_t ComPortNumber() const { return bytes[kComPortNumber]; }
  void SetComPortNumber(std::uint8_t v) { bytes[kComPortNumber] = v; }
  std::uint8_t NodeCount() const { return bytes[kNodeCount]; }
  void SetNodeCount(std::uint8_t v) { bytes[kNodeCount] = v; }
  std::uint8_t StatusForeground() const { return bytes[kStatusForeground]; }
  void SetStatusForeground(std::uint8_t v) { bytes[kStatusForeground] = v; }
  std::uint8_t StatusBackground() const { return bytes[kStatusBackground]; }
  void SetStatusBackground(std::uint8_t v) { bytes[kStatusBackground] = v; }
  std::uint8_t PagedForeground() const { return bytes[kPagedForeground]; }
  void SetPagedForeground(std::uint8_t v) { bytes[kPagedForeground] = v; }
  bool LocalNoColour() const { return Flag(kLocalNoColour); }
  void SetLocalNoColour(bool on) { SetFlag(kLocalNoColour, on); }
  // Macros are numbered 1 to 20; a number outside that range reads empty and writes nothing.
  std::string SysopMacro(int k) const {
    // The range is tested before the slot is worked out, because MacroSlot does no check: 0 would
    // give offset 0x8C7, just before the table, and 21 would give 0xE31, just after it.
    return k >= 1 && k <= kMacroCount ? Text(MacroSlot(k)) : std::string{};
  }
  void SetSysopMacro(int k, std::string_view s) {
    if (k >= 1 && k <= kMacroCount) SetText(MacroSlot(k), s);
  }

 private:
  // Macro 1 starts at 0x909, macro 2 at 0x94B, and macro 20 ends at byte 3633, well inside the
  // record. Each slot leaves 65 characters for text.
  static constexpr StringSlot MacroSlot(int k) {
    return {kSysopMacros + kMacroSlot * static_cast<std::size_t>(k - 1), kMacroSlot};
  }
};

class DoorInfoRecord : public RecordImage<1453> {
 public:
  static constexpr StringSlot kUserName{0x000, 31};
  static constexpr StringSlot kUserSecondLine{0x01F, 0x0CA - 0x01F};
  static constexpr StringSlot kConferenceAccess{0x0CA, 12};
  static constexpr std::size_t kSecurityLevel = 0x0D6;
  // Two four-byte counts and two eight-byte amounts lie back to back from 0x0E3 to 0x0FB, so their
  // widths fix one another's offsets.
  static constexpr std::size_t kUploadCount = 0x0E3;
  static constexpr std::size_t kDownloadCount = 0x0E7;
  static constexpr std::size_t kUploadAmount = 0x0EB;
  static constexpr std::size_t kDownloadAmount = 0x0F3;
  static constexpr std::size_t kTimeAllowedSecs = 0x170;
  static constexpr std::size_t kChatEntered = 0x2E1;
  static constexpr std::size_t kCarrierLost = 0x2E4;
  static constexpr std::size_t kFlagS = 0x2F2;
  static constexpr std::size_t kFlagC = 0x2F3;
  static constexpr std::size_t kStatusBarOn = 0x2F4;
  static constexpr std::size_t kCaptureOn = 0x2F5;
  static constexpr std::size_t kFlagF = 0x2F6;
  static constexpr std::size_t kSysopPaged = 0x2F8;
  // Three characters at most; the slot ends at 0x2FD, where the local-mode flag begins.
  static constexpr StringSlot kGraphicsMode{0x2F9, 4};
  static constexpr std::size_t kLocalMode = 0x2FD;
  static constexpr std::size_t kBaudRate = 0x45A;

  std::string UserName() const { return Text(kUserName); }
  void SetUserName(std::string_view s) { SetText(kUserName, s); }
  std::string UserSecondLine() const { return Text(kUserSecondLine); }
  void SetUserSecondLine(std::string_view s) { SetText(kUserSecondLine, s); }
  std::string ConferenceAccess() const { return Text(kConferenceAccess); }
  void SetConferenceAccess(std::string_view s) { SetText(kConferenceAccess, s); }
  std::uint8_t SecurityLevel() const { return bytes[kSecurityLevel]; }
  void SetSecurityLevel(std::uint8_t v) { bytes[kSecurityLevel] = v; }
  std::int32_t UploadCount() const { return Get<std::int32_t>(kUploadCount); }
  void SetUploadCount(std::int32_t v) { Put(kUploadCount, v); }
  std::int32_t DownloadCount() const { return Get<std::int32_t>(kDownloadCount); }
  void SetDownloadCount(std::int32_t v) { Put(kDownloadCount, v); }
  // Stored as an eight-byte double, unlike the 32-bit counts beside it.
  double UploadAmount() const { return Get<double>(kUploadAmount); }
  void SetUploadAmount(double v) { Put(kUploadAmount, v); }
  double DownloadAmount() const { return Get<double>(kDownloadAmount); }
  void SetDownloadAmount(double v) { Put(kDownloadAmount, v); }
  std::int32_t TimeAllowedSecs() const { return Get<std::int32_t>(kTimeAllowedSecs); }
  void SetTimeAllowedSecs(std::int32_t v) { Put(kTimeAllowedSecs, v); }
  bool ChatEntered() const { return Flag(kChatEntered); }
  void SetChatEntered(bool on) { SetFlag(kChatEntered, on); }
  bool CarrierLost() const { return Flag(kCarrierLost); }
  void SetCarrierLost(bool on) { SetFlag(kCarrierLost, on); }
  bool FlagS() const { return Flag(kFlagS); }
  void ToggleFlagS() { ToggleFlag(kFlagS); }
  void SetFlagS(bool on) { SetFlag(kFlagS, on); }
  bool FlagC() const { return Flag(kFlagC); }
  void ToggleFlagC() { ToggleFlag(kFlagC); }
  void SetFlagC(bool on) { SetFlag(kFlagC, on); }
  bool StatusBarOn() const { return Flag(kStatusBarOn); }
  void ToggleStatusBarOn() { ToggleFlag(kStatusBarOn); }
  void SetStatusBarOn(bool on) { SetFlag(kStatusBarOn, on); }
  bool CaptureOn() const { return Flag(kCaptureOn); }
  void ToggleCaptureOn() { ToggleFlag(kCaptureOn); }
  void SetCaptureOn(bool on) { SetFlag(kCaptureOn, on); }
  bool FlagF() const { return Flag(kFlagF); }
  void ToggleFlagF() { ToggleFlag(kFlagF); }
  void SetFlagF(bool on) { SetFlag(kFlagF, on); }
  bool SysopPaged() const { return Flag(kSysopPaged); }
  void SetSysopPaged(bool on) { SetFlag(kSysopPaged, on); }
  std::string GraphicsMode() const { return Text(kGraphicsMode); }
  void SetGraphicsMode(std::string_view s) { SetText(kGraphicsMode, s); }
  bool LocalMode() const { return Flag(kLocalMode); }
  void SetLocalMode(bool on) { SetFlag(kLocalMode, on); }
  std::int32_t BaudRate() const { return Get<std::int32_t>(kBaudRate); }
  void SetBaudRate(std::int32_t v) { Put(kBaudRate, v); }
};

}  // namespace doorkit
