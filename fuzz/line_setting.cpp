// The DOOR_COM<n> setting's parser on any value: a value it takes, written
// back in the setting's own forms, parses to the same setting again (nothing
// is taken that the sysop could not have written, nothing is lost on the
// way), and one it refuses says why. The number in a DOOR_COM<n> name comes
// back from the name as it was written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/host/line_setting.h"
#include "support/kit_session.h"

namespace {

using fuzzsupport::Fail;
using platform::host::LineKind;
using platform::host::LineSetting;

std::string Hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

// The setting as a sysop would write it.
std::string Written(const LineSetting& s) {
  std::string text;
  switch (s.kind) {
    case LineKind::kStdio: text = "stdio"; break;
    case LineKind::kFd: text = "fd:" + std::to_string(s.fd); break;
    case LineKind::kTcp: text = "tcp:" + platform::host::HostPortText(s); break;
    case LineKind::kListen: text = "listen:" + platform::host::HostPortText(s); break;
    case LineKind::kDevice: text = s.path; break;
    case LineKind::kDoor32: text = "door32:" + s.path; break;
  }
  if (s.telnet) text += ",telnet";
  if (s.utf8) text += ",utf8";
  if (s.cp437) text += ",cp437";
  if (s.base) text += ",base=0x" + Hex(*s.base);
  if (s.irq) text += ",irq=" + std::to_string(*s.irq);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto parsed = platform::host::ParseLineSetting(value);
  if (const auto* why = std::get_if<std::string>(&parsed)) {
    if (why->empty()) Fail("a refused setting without a reason");
  } else {
    const LineSetting& s = std::get<LineSetting>(parsed);
    if (s.kind == LineKind::kFd && s.fd < 0) Fail("a negative descriptor taken");
    if ((s.kind == LineKind::kTcp || s.kind == LineKind::kListen) && s.port == 0) Fail("port 0 taken");
    if (s.irq && (*s.irq < 1 || *s.irq > 15)) Fail("an interrupt line outside 1 to 15 taken");
    if (s.base && *s.base == 0) Fail("base address 0 taken");
    if (s.utf8 && s.cp437) Fail("both character sets taken");
    const std::string again = Written(s);
    const auto reparsed = platform::host::ParseLineSetting(again);
    if (!std::holds_alternative<LineSetting>(reparsed))
      Fail("\"" + again + "\" is refused: " + std::get<std::string>(reparsed));
    if (!(std::get<LineSetting>(reparsed) == s)) Fail("\"" + again + "\" parses to another setting");
  }

  // The name's number, for any number the value's first bytes make.
  const int n = size >= 2 ? (data[0] << 8 | data[1]) : 0;
  if (platform::host::ComSettingNumber("DOOR_COM" + std::to_string(n)) != n) Fail("DOOR_COM number lost");
  if (platform::host::ComSettingNumber(std::string("DOOR_CON") + std::string(value))) Fail("a name not DOOR_COM taken");
  return 0;
}
