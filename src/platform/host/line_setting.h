#pragma once
// What a DOOR_COM<n> setting asks for: which host stream or device a COM
// port's line is bound to, how the bytes are spoken on it, and where the UART
// sits. Parsing is pure, so the settings check at start-up and the wiring read
// a value the same way.
//
//   stdio | fd:N | tcp:HOST:PORT | listen:HOST:PORT | /dev/PATH | door32:PATH
//   then, each after a comma: telnet, utf8 or cp437, base=0xHHH, irq=N
//
// HOST may be left out (tcp:PORT, listen::PORT): it is 127.0.0.1. An IPv6
// address goes in brackets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::host {

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 8;

// kDoor32 names a DOOR32.SYS that says which line it is (dos/door32.h).
enum class LineKind : std::uint8_t { kStdio, kFd, kTcp, kListen, kDevice, kDoor32 };

struct LineSetting {
  LineKind kind = LineKind::kStdio;
  int fd = -1;                    // kFd
  std::string host = "127.0.0.1";  // kTcp, kListen
  std::uint16_t port = 0;          // kTcp, kListen
  std::string path;                // kDevice, kDoor32
  bool telnet = false;
  bool utf8 = false;
  bool cp437 = false;  // code page 437 on a telnet line, whatever the client's terminal type
  std::optional<std::uint16_t> base;  // the UART's I/O address instead of COM<n>'s
  std::optional<std::uint8_t> irq;    // its interrupt line instead of COM<n>'s
  bool operator==(const LineSetting&) const = default;
};

// The setting, or what is wrong with it in the sysop's terms.
std::variant<LineSetting, std::string> ParseLineSetting(std::string_view value);

// The forms a value may take, for the line that refuses one.
inline constexpr std::string_view kLineSettingForms =
    "stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT, a device path or door32:PATH, "
    "optionally followed by ,telnet ,utf8 or ,cp437 ,base=0xHHH ,irq=N";

// What a value that does not parse was likely meant to be: the value with a
// ";" taken for "," and each word of a kind or option within a slip or two of
// a known one (telent, stdoi, utf-8) put right, when that parses; and what was
// put right, for the sysop ("\"telent\" for telnet"). nullopt when nothing near
// parses.
struct LikelyMeaning {
  std::string value;
  std::string changes;
};
std::optional<LikelyMeaning> LikelyMeant(std::string_view value);

// n of a setting named DOOR_COM<n> (any number after the prefix); nullopt for
// other names.
std::optional<int> ComSettingNumber(std::string_view name);

// "127.0.0.1:23", "[::1]:23": a host and port as the sysop would write them.
std::string HostPortText(const LineSetting& setting);

}  // namespace platform::host
