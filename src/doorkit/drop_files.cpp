#include "doorkit/drop_files.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/dos/text_lines.h"

namespace doorkit {
namespace {

using Lines = std::vector<std::string>;

// DOS boards kept these fields in Pascal strings: a longer line is no board's.
constexpr std::size_t kLongestText = 255;
// How much of a line a message quotes.
constexpr std::size_t kQuotedBytes = 40;
constexpr std::int32_t kSecondsPerMinute = 60;
constexpr std::int32_t kMostMinutes = std::numeric_limits<std::int32_t>::max() / kSecondsPerMinute;
constexpr std::int32_t kLastPortNumber = 255;
constexpr std::int32_t kNoHandle = -1;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t from = text.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t") + 1 - from);
}

// A decimal number between blanks, `lowest` or more, that fits 32 bits; the
// caller's int fields are read by it too.
static_assert(std::is_same_v<int, std::int32_t>);
bool Whole(std::string_view text, std::int32_t& out, std::int32_t lowest = 0) {
  text = Trimmed(text);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < lowest) return false;
  out = value;
  return true;
}

bool Amount(std::string_view text, double& out) {
  std::int32_t value = 0;
  if (!Whole(text, value)) return false;
  out = value;
  return true;
}

bool Minutes(std::string_view text, std::int32_t& seconds) {
  std::int32_t minutes = 0;
  if (!Whole(text, minutes) || minutes > kMostMinutes) return false;
  seconds = minutes * kSecondsPerMinute;
  return true;
}

// WWIV writes seconds with two decimals ("    590.00"); the part of a second is dropped.
bool DecimalSeconds(std::string_view text, std::int32_t& out) {
  text = Trimmed(text);
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.find_first_not_of("0123456789") != std::string_view::npos) return false;
    text = text.substr(0, point);
  }
  return Whole(text, out);
}

// "1" or "0".
bool Switch(std::string_view text, bool& out) {
  std::int32_t value = 0;
  if (!Whole(text, value) || value > 1) return false;
  out = value == 1;
  return true;
}

bool Text(std::string_view text, std::string& out) {
  text = Trimmed(text);
  if (text.size() > kLongestText) return false;
  out = text;
  return true;
}

bool Name(std::string_view text, std::string& out) { return Text(text, out) && !out.empty(); }

// A speed alone ("38400"), or DORINFO's "38400 BAUD,N,8,1".
bool Speed(std::string_view text, std::int32_t& out) {
  text = Trimmed(text);
  const std::size_t end = std::min(text.find_first_of(" ,"), text.size());
  return Whole(text.substr(0, end), out);
}

// "COM1:", "COM1" as WWIV and DORINFO write it, "COM0:" for a local caller.
bool ComLine(std::string_view text, Caller& caller) {
  text = Trimmed(text);
  if (text.size() < 4 || !SameNoCase(text.substr(0, 3), "COM")) return false;
  text.remove_prefix(3);
  if (text.ends_with(':')) text.remove_suffix(1);
  if (text.empty() || text.front() == ' ' || text.front() == '-') return false;
  std::int32_t port = 0;
  if (!Whole(text, port) || port > kLastPortNumber) return false;
  caller.ComPort = port;
  caller.LocalMode = port == 0;
  caller.Comm = port == 0 ? CommKind::kLocal : CommKind::kSerial;
  return true;
}

// DOOR.SYS's graphics: GR for ANSI, NG for none, 7E for seven-bit text; RIP
// terminals take ANSI too.
bool GraphicsWord(std::string_view text, Caller& caller) {
  struct Word {
    std::string_view word;
    bool ansi;
  };
  static constexpr std::array<Word, 4> kWords = {{{"GR", true}, {"RIP", true}, {"NG", false}, {"7E", false}}};
  for (const Word& w : kWords)
    if (SameNoCase(Trimmed(text), w.word)) {
      caller.Ansi = w.ansi;
      return true;
    }
  return false;
}

// One line of a form: where it is, what it holds in the sysop's words, and
// how it goes into the caller. The lines a form's table leaves out are not read.
using Take = bool (*)(std::string_view text, Caller& caller);
struct Field {
  std::size_t line;  // counted from 1, as the forms' documents count them
  std::string_view expected;
  Take take;
  bool optional = false;  // a line past the end of a form's shorter variant: passed over when missing or empty
};

std::string Quoted(std::string_view text) {
  std::string shown = "\"";
  for (char c : text.substr(0, kQuotedBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      shown += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  if (text.size() <= kQuotedBytes) return shown + "\"";
  return shown + "...\" (" + std::to_string(text.size()) + " characters)";
}

std::string Refusal(std::string_view fileName, std::size_t line, std::string_view expected, const Lines& lines) {
  std::string found;
  if (line > lines.size())
    found = "the end of the file";
  else if (Trimmed(lines[line - 1]).empty())
    found = "an empty line";
  else
    found = Quoted(lines[line - 1]);
  return "line " + std::to_string(line) + " of " + std::string(fileName) + ": " + std::string(expected) +
         " expected, found " + found;
}

// The table's fields taken in line order; the first that is missing or not
// what its line should hold refuses the file.
DropRead Read(std::span<const std::uint8_t> bytes, std::string_view fileName, std::span<const Field> fields,
              Lines& lines) {
  lines = platform::dos::TextLines(bytes);
  Caller caller;
  for (const Field& f : fields) {
    const bool missing = f.line > lines.size();
    if (f.optional && (missing || Trimmed(lines[f.line - 1]).empty())) continue;
    if (missing || !f.take(lines[f.line - 1], caller)) return {std::nullopt, Refusal(fileName, f.line, f.expected, lines)};
  }
  return {caller, {}};
}

// DOOR.SYS: 52 lines, or 31 in the short form (Synchronet's GAP form pads it
// to 52 with empty lines). Line 10 is the caller's name, 36 the alias a board
// greets them by; both are kept. Line 1 and 2 are taken as written even
// where a board writes them fixed (ENiGMA: COM1: and 57600; WWIV: COM1
// on telnet), and the time left is line 18's seconds.
constexpr std::size_t kDoorSysName = 10;
constexpr auto kDoorSysFields = std::to_array<Field>({
    {1, "the caller's port (COM0: for a local caller, COM1: and on)", ComLine},
    {2, "the line's speed in bits per second", [](std::string_view t, Caller& c) { return Whole(t, c.BaudRate); }},
    {4, "the node number", [](std::string_view t, Caller& c) { return Whole(t, c.Node); }},
    {kDoorSysName, "the caller's name", [](std::string_view t, Caller& c) { return Text(t, c.RealName); }},
    {11, "the caller's location", [](std::string_view t, Caller& c) { return Text(t, c.SecondLine); }},
    {15, "the security level", [](std::string_view t, Caller& c) { return Whole(t, c.SecurityLevel); }},
    {18, "time left in seconds", [](std::string_view t, Caller& c) { return Whole(t, c.TimeAllowedSecs); }},
    {20, "the graphics mode (GR, NG or 7E)", GraphicsWord},
    {28, "the caller's count of uploads", [](std::string_view t, Caller& c) { return Whole(t, c.UploadCount); }},
    {29, "the caller's count of downloads", [](std::string_view t, Caller& c) { return Whole(t, c.DownloadCount); }},
    {36, "the caller's alias", [](std::string_view t, Caller& c) { return Text(t, c.UserName); }, true},
    {48, "kilobytes uploaded", [](std::string_view t, Caller& c) { return Amount(t, c.UploadAmount); }, true},
    {49, "kilobytes downloaded", [](std::string_view t, Caller& c) { return Amount(t, c.DownloadAmount); }, true},
});

// DOOR32.SYS: 11 lines. Comm type 0 with a descriptor above 0 in the handle
// is a caller on that descriptor whose kind the board did not say (WWIV on
// Linux, Synchronet's stdio doors): it is no local session. ENiGMA writes
// type 2 with handle -1 for a door on a pty: the line is the door's stdio.
// WWIV writes the time left as seconds on the line for minutes (480 for 8
// minutes): a file whose board line begins "WWIV" has its line 9 read as
// seconds. ENiGMA's fixed 546 minutes are taken as written.
constexpr std::size_t kDoor32Board = 4;
constexpr std::size_t kDoor32Alias = 7;
constexpr std::size_t kDoor32TimeLeft = 9;
constexpr std::string_view kSecondsBoard = "WWIV";
constexpr auto kDoor32Fields = std::to_array<Field>({
    {1, "the comm type (0 local, 1 serial, 2 telnet)",
     [](std::string_view t, Caller& c) {
       static constexpr std::array<CommKind, 3> kKinds = {CommKind::kLocal, CommKind::kSerial, CommKind::kSocket};
       std::int32_t type = 0;
       if (!Whole(t, type) || type >= static_cast<std::int32_t>(kKinds.size())) return false;
       c.Comm = kKinds[static_cast<std::size_t>(type)];
       return true;
     }},
    {2, "the comm handle (a descriptor, or -1 for none)",
     [](std::string_view t, Caller& c) { return Whole(t, c.CommHandle, kNoHandle); }},
    {3, "the line's speed in bits per second", [](std::string_view t, Caller& c) { return Whole(t, c.BaudRate); }},
    {6, "the caller's real name", [](std::string_view t, Caller& c) { return Text(t, c.RealName); }},
    {kDoor32Alias, "the caller's alias", [](std::string_view t, Caller& c) { return Text(t, c.UserName); }},
    {8, "the security level", [](std::string_view t, Caller& c) { return Whole(t, c.SecurityLevel); }},
    {kDoor32TimeLeft, "time left in minutes",
     [](std::string_view t, Caller& c) { return Minutes(t, c.TimeAllowedSecs); }},
    {10, "the emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP)",
     [](std::string_view t, Caller& c) {
       std::int32_t emulation = 0;
       if (!Whole(t, emulation)) return false;
       c.Ansi = emulation > 0;
       return true;
     }},
    {11, "the node number", [](std::string_view t, Caller& c) { return Whole(t, c.Node); }},
});

// DORINFOn.DEF: 13 lines, or WWIV's 12 (no line 13). The node is in the
// file's name. Lines 7 and 8 are the first and last name; ENiGMA writes the
// name up to its first space on both ("Kit" and "Kit" for Kit Carson), so a
// last name equal to the first is not added again.
constexpr auto kDorInfoFields = std::to_array<Field>({
    {4, "the caller's port (COM0 for a local caller, COM1 and on)", ComLine},
    {5, "the line's speed (as 38400 BAUD,N,8,1)", [](std::string_view t, Caller& c) { return Speed(t, c.BaudRate); }},
    {7, "the caller's first name", [](std::string_view t, Caller& c) { return Name(t, c.UserName); }},
    {8, "the caller's last name",
     [](std::string_view t, Caller& c) {
       std::string last;
       if (!Text(t, last)) return false;
       if (!last.empty() && last != c.UserName) c.UserName += " " + last;
       return true;
     }},
    {9, "the caller's location", [](std::string_view t, Caller& c) { return Text(t, c.SecondLine); }},
    {10, "the graphics (0 plain, 1 or 2 ANSI)",
     [](std::string_view t, Caller& c) {
       std::int32_t graphics = 0;
       if (!Whole(t, graphics)) return false;
       c.Ansi = graphics > 0;
       return true;
     }},
    {11, "the security level", [](std::string_view t, Caller& c) { return Whole(t, c.SecurityLevel); }},
    {12, "time left in minutes", [](std::string_view t, Caller& c) { return Minutes(t, c.TimeAllowedSecs); }},
});

// CHAIN.TXT, WWIV's own: what the others lack is whether the caller is on a
// line, the time left to the second, and the caller's upload and download
// counts and kilobytes. The com port is taken as written (WWIV writes 1 on telnet).
constexpr auto kChainFields = std::to_array<Field>({
    {2, "the caller's alias", [](std::string_view t, Caller& c) { return Name(t, c.UserName); }},
    {3, "the caller's real name", [](std::string_view t, Caller& c) { return Text(t, c.RealName); }},
    {11, "the security level", [](std::string_view t, Caller& c) { return Whole(t, c.SecurityLevel); }},
    {14, "1 for ANSI or 0 for plain text", [](std::string_view t, Caller& c) { return Switch(t, c.Ansi); }},
    {15, "1 for a caller on a line or 0 for a local one",
     [](std::string_view t, Caller& c) {
       bool remote = false;
       if (!Switch(t, remote)) return false;
       c.LocalMode = !remote;
       return true;
     }},
    {16, "time left in seconds", [](std::string_view t, Caller& c) { return DecimalSeconds(t, c.TimeAllowedSecs); }},
    {20, "the line's speed in bits per second", [](std::string_view t, Caller& c) { return Whole(t, c.BaudRate); }},
    {21, "the com port number",
     [](std::string_view t, Caller& c) { return Whole(t, c.ComPort) && c.ComPort <= kLastPortNumber; }},
    {26, "kilobytes uploaded", [](std::string_view t, Caller& c) { return Amount(t, c.UploadAmount); }},
    {27, "the caller's count of uploads", [](std::string_view t, Caller& c) { return Whole(t, c.UploadCount); }},
    {28, "kilobytes downloaded", [](std::string_view t, Caller& c) { return Amount(t, c.DownloadAmount); }},
    {29, "the caller's count of downloads", [](std::string_view t, Caller& c) { return Whole(t, c.DownloadCount); }},
});

// The forms by name; DORINFO's name holds the node, so its entry has none.
struct Form {
  DropForm form;
  std::string_view name;
  DropRead (*read)(std::span<const std::uint8_t>, std::string_view);
};
constexpr std::array<Form, 4> kForms = {{
    {DropForm::kDoorSys, "DOOR.SYS", ReadDoorSys},
    {DropForm::kDoor32Sys, "DOOR32.SYS", ReadDoor32Sys},
    {DropForm::kChainTxt, "CHAIN.TXT", ReadChainTxt},
    {DropForm::kDorInfo, {}, ReadDorInfo},
}};
constexpr std::string_view kDorInfoStem = "DORINFO";
constexpr std::string_view kDorInfoExtension = ".DEF";
constexpr int kDorInfoZeroNode = 10;      // ENiGMA's DORINFO0.DEF
constexpr int kDorInfoFirstLetterNode = 11;  // ENiGMA's DORINFOA.DEF
constexpr char kLastHexLetter = 'F';

std::optional<int> HexDigit(char c) {
  c = Upper(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= kLastHexLetter) return c - 'A' + 10;
  return std::nullopt;
}

// The node a DORINFO name's middle gives: 1 to 9 as every board writes them,
// 0 and G to Z as only ENiGMA does, two hexadecimal digits as only
// Synchronet does; A to F are both boards' and give none.
std::optional<int> DorInfoNode(std::string_view middle) {
  if (middle.size() == 1) {
    const char c = Upper(middle[0]);
    if (c >= '1' && c <= '9') return c - '0';
    if (c == '0') return kDorInfoZeroNode;
    if (c >= 'A' && c <= kLastHexLetter) return 0;
    if (c > kLastHexLetter && c <= 'Z') return kDorInfoFirstLetterNode + (c - 'A');
    return std::nullopt;
  }
  if (middle.size() == 2) {
    const std::optional<int> high = HexDigit(middle[0]);
    const std::optional<int> low = HexDigit(middle[1]);
    if (high && low) return *high * 16 + *low;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DropFileName> DropFileFromName(std::string_view fileName) {
  const std::size_t slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  for (const Form& f : kForms)
    if (!f.name.empty() && SameNoCase(fileName, f.name)) return DropFileName{f.form};
  if (fileName.size() <= kDorInfoStem.size() + kDorInfoExtension.size() ||
      !SameNoCase(fileName.substr(0, kDorInfoStem.size()), kDorInfoStem) ||
      !SameNoCase(fileName.substr(fileName.size() - kDorInfoExtension.size()), kDorInfoExtension))
    return std::nullopt;
  const std::string_view middle = fileName.substr(
      kDorInfoStem.size(), fileName.size() - kDorInfoStem.size() - kDorInfoExtension.size());
  const std::optional<int> node = DorInfoNode(middle);
  if (!node) return std::nullopt;
  return DropFileName{DropForm::kDorInfo, *node};
}

DropRead ReadDoorSys(std::span<const std::uint8_t> bytes, std::string_view fileName) {
  Lines lines;
  DropRead read = Read(bytes, fileName, kDoorSysFields, lines);
  if (!read.caller) return read;
  Caller& c = *read.caller;
  if (c.UserName.empty()) c.UserName = c.RealName;
  if (c.UserName.empty()) return {std::nullopt, Refusal(fileName, kDoorSysName, "the caller's name", lines)};
  return read;
}

DropRead ReadDoor32Sys(std::span<const std::uint8_t> bytes, std::string_view fileName) {
  Lines lines;
  DropRead read = Read(bytes, fileName, kDoor32Fields, lines);
  if (!read.caller) return read;
  Caller& c = *read.caller;
  if (c.UserName.empty()) c.UserName = c.RealName;
  if (c.UserName.empty()) return {std::nullopt, Refusal(fileName, kDoor32Alias, "the caller's alias", lines)};
  // Line 9 was taken as minutes; WWIV's number there is already seconds.
  const std::string_view board = Trimmed(lines[kDoor32Board - 1]);
  if (board.size() >= kSecondsBoard.size() && SameNoCase(board.substr(0, kSecondsBoard.size()), kSecondsBoard))
    c.TimeAllowedSecs /= kSecondsPerMinute;
  c.LocalMode = c.Comm == CommKind::kLocal && c.CommHandle <= 0;
  return read;
}

DropRead ReadDorInfo(std::span<const std::uint8_t> bytes, std::string_view fileName) {
  Lines lines;
  DropRead read = Read(bytes, fileName, kDorInfoFields, lines);
  if (!read.caller) return read;
  const std::optional<DropFileName> name = DropFileFromName(fileName);
  if (name && name->form == DropForm::kDorInfo) read.caller->Node = name->node;
  return read;
}

DropRead ReadChainTxt(std::span<const std::uint8_t> bytes, std::string_view fileName) {
  Lines lines;
  DropRead read = Read(bytes, fileName, kChainFields, lines);
  if (!read.caller) return read;
  Caller& c = *read.caller;
  if (c.LocalMode)
    c.Comm = CommKind::kLocal;
  else if (c.ComPort > 0)
    c.Comm = CommKind::kSerial;
  return read;
}

DropRead ReadDropFile(std::span<const std::uint8_t> bytes, std::string_view fileName) {
  const std::optional<DropFileName> name = DropFileFromName(fileName);
  if (!name)
    return {std::nullopt, std::string(fileName) +
                              ": not a drop file the door reads (DOOR.SYS, DOOR32.SYS, DORINFOn.DEF or CHAIN.TXT)"};
  for (const Form& f : kForms)
    if (f.form == name->form) return f.read(bytes, fileName);
  return {std::nullopt, std::string(fileName) + ": no reader for its form"};
}

}  // namespace doorkit
