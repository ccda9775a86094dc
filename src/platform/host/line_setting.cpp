/*
 * Turns the text of a line setting into a LineSetting, or into a message saying what is wrong with
 * it. ParseLineSetting cuts the value at its commas, gives the first piece to ParseLine and each
 * later one to ParseOption, and stops at the first error. For a value that was refused,
 * LikelyMeant mends each piece by edit distance against the known words and offers the result only
 * if ParseLineSetting accepts it. Nothing here opens a line or keeps state between calls.
 */
#include "platform/host/line_setting.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <vector>

namespace platform::host {
namespace {

constexpr std::string_view kDefaultHost = "127.0.0.1";
constexpr int kHighestIrq = 15;
constexpr std::uint32_t kHighestBase = 0xFFF8;  // eight registers must fit below 10000h

using Result = std::variant<LineSetting, std::string>;

// The whole text must be the number: "23x", " 23", "+23" and a value too large for T all give
// nullopt. A minus sign is read only for a signed T, so callers using int check the lower bound
// themselves.
template <typename T>
std::optional<T> Number(std::string_view text, int base = 10) {
  T value{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// HOST:PORT, :PORT or PORT; an IPv6 host in brackets.
std::optional<std::string> ParseHostPort(std::string_view text, LineSetting& s) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return "an IPv6 address needs its closing ]";
    host = text.substr(1, close - 1);
    // A host written back for the sysop ("[::1]:23") must read as what was given.
    if (host.find('[') != std::string_view::npos) return "an IPv6 address goes in one pair of brackets";
    // The test for an empty rest comes first, as it guards the index after the bracket.
    if (text.substr(close + 1).empty() || text[close + 1] != ':') return "a port must follow the address";
    port = text.substr(close + 2);
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // The split is at the last colon, so "::1:23" leaves "::1" as the host, and the colon still in
    // it shows an address without brackets. ":23" leaves an empty host, which becomes the default.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return "an IPv6 address goes in brackets";
  } else {
    port = text;
  }
  auto n = Number<std::uint32_t>(port);
  if (!n || *n == 0 || *n > std::numeric_limits<std::uint16_t>::max())
    return "the port must be a number from 1 to 65535";
  s.host = host.empty() ? std::string(kDefaultHost) : std::string(host);
  s.port = static_cast<std::uint16_t>(*n);
  return std::nullopt;
}

// On an error s may be partly filled in; ParseLineSetting then returns the message and drops s.
std::optional<std::string> ParseLine(std::string_view text, LineSetting& s) {
  if (text == "stdio") {
    s.kind = LineKind::kStdio;
  } else if (text.starts_with("fd:")) {
    auto n = Number<int>(text.substr(3));
    if (!n || *n < 0) return "fd: takes a descriptor number";
    s.kind = LineKind::kFd;
    s.fd = *n;
  } else if (text.starts_with("tcp:")) {
    s.kind = LineKind::kTcp;
    return ParseHostPort(text.substr(4), s);
  } else if (text.starts_with("listen:")) {
    s.kind = LineKind::kListen;
    return ParseHostPort(text.substr(7), s);
  } else if (text.starts_with("door32:")) {
    if (text.size() == 7) return "door32: takes the path of a DOOR32.SYS";
    s.kind = LineKind::kDoor32;
    s.path = std::string(text.substr(7));
  } else if (text.starts_with('/')) {
    s.kind = LineKind::kDevice;
    s.path = std::string(text);
  } else if (text.empty()) {
    return "no line given";
  } else {
    return "\"" + std::string(text) + "\" is no kind of line";
  }
  return std::nullopt;
}

// Options may come in any order, so utf8 and cp437 each check for the other. A repeated base= or
// irq= replaces the earlier value.
std::optional<std::string> ParseOption(std::string_view option, LineSetting& s) {
  if (option == "telnet") {
    s.telnet = true;
  } else if (option == "utf8") {
    if (s.cp437) return "utf8 and cp437 ask for different character sets: give one";
    s.utf8 = true;
  } else if (option == "cp437") {
    if (s.utf8) return "utf8 and cp437 ask for different character sets: give one";
    s.cp437 = true;
  } else if (option.starts_with("base=")) {
    std::string_view v = option.substr(5);
    // The prefix is required and then cut off, because from_chars does not take "0x" even in base
    // 16: "0x3F8" is read as "3F8", 1016.
    if (!v.starts_with("0x") && !v.starts_with("0X")) return "base= takes a hexadecimal address such as 0x3F8";
    auto n = Number<std::uint32_t>(v.substr(2), 16);
    if (!n || *n == 0 || *n > kHighestBase) return "base= takes an address from 0x1 to 0xFFF8";
    s.base = static_cast<std::uint16_t>(*n);
  } else if (option.starts_with("irq=")) {
    auto n = Number<int>(option.substr(4));
    if (!n || *n < 1 || *n > kHighestIrq) return "irq= takes an interrupt line from 1 to 15";
    s.irq = static_cast<std::uint8_t>(*n);
  } else {
    return "unknown option \"" + std::string(option) + "\"";
  }
  return std::nullopt;
}

// The words of the setting: the kinds of line (those that take an argument
// with the ":" after them) and the options (those that take a value with
// their "=").
constexpr std::array<std::string_view, 5> kKindWords = {"stdio", "fd:", "tcp:", "listen:", "door32:"};
// An option new to ParseOption belongs here too, or its misspellings are never matched to it.
constexpr std::array<std::string_view, 5> kOptionWords = {"telnet", "utf8", "cp437", "base=", "irq="};
// A slip or two in a word of five letters or more, one in a shorter one:
// "fd" two slips away would be almost any word.
constexpr std::size_t kLongWord = 5;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Optimal string alignment distance: insertions, deletions, substitutions and
// two neighbours swapped ("telent") each count one; letters compared in
// either case.
std::size_t Slips(std::string_view a, std::string_view b) {
  // d[i][j] holds the slips between the first i letters of a and the first j of b; row and column
  // 0 are plain deletions and insertions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "telent" against "telnet" this holds at i = j = 5: d[3][3] is 0, so the swap makes 1,
      // and the matching last "t" keeps it at 1.
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The known word nearest `word` within its slips; the word itself when it is one.
template <std::size_t N>
std::optional<std::string_view> Nearest(std::string_view word, const std::array<std::string_view, N>& words) {
  const std::size_t allowed = word.size() >= kLongWord ? 2 : 1;
  std::optional<std::string_view> best;
  // Starting one above the allowance shuts out words too far off, and the strict comparison below
  // gives a tie to the word listed first.
  std::size_t bestSlips = allowed + 1;
  for (std::string_view known : words) {
    const std::size_t n = Slips(word, known);
    if (n < bestSlips) best = known, bestSlips = n;
  }
  return best;
}

// One piece of the value (the line, or an option) with its word put right:
// the word runs up to and including the first ":" or "=", or is the piece.
template <std::size_t N>
std::string Mended(std::string_view piece, const std::array<std::string_view, N>& words, std::string& changes) {
  // "irg=5" has the word "irg=", one slip from "irq=", and becomes "irq=5"; what follows the word
  // is kept as typed.
  piece = Trimmed(piece);
  if (piece.starts_with('/')) return std::string(piece);
  const std::size_t end = piece.find_first_of(":=");
  const std::string_view word = piece.substr(0, end == std::string_view::npos ? piece.size() : end + 1);
  const std::optional<std::string_view> known = Nearest(word, words);
  // Slips ignores case but this comparison does not, so "TELNET", at no slips, is still rewritten
  // as "telnet" and noted in changes.
  if (!known || *known == word) return std::string(piece);
  if (!changes.empty()) changes += ", ";
  changes += "\"" + std::string(word) + "\" for " + std::string(*known);
  return std::string(*known) + std::string(piece.substr(word.size()));
}

}  // namespace

// "stdoi; telent" becomes "stdio,telnet", with the semicolon and both words listed in changes.
std::optional<LikelyMeaning> LikelyMeant(std::string_view value) {
  LikelyMeaning meant;
  std::string commas(value);
  if (std::ranges::replace(commas, ';', ','); commas != value) meant.changes = "\";\" for \",\"";
  std::string_view rest = commas;
  std::size_t comma = rest.find(',');
  meant.value = Mended(rest.substr(0, comma), kKindWords, meant.changes);
  while (comma != std::string_view::npos) {
    rest.remove_prefix(comma + 1);
    comma = rest.find(',');
    meant.value += "," + Mended(rest.substr(0, comma), kOptionWords, meant.changes);
  }
  // A value that needed no mending gives nullopt, and so does a mended one that still fails: "tcp"
  // becomes "tcp:", which has no port.
  if (meant.value == value || !std::holds_alternative<LineSetting>(ParseLineSetting(meant.value))) return std::nullopt;
  // Trimming is the one edit that Mended does not record, so a changed value with no changes
  // listed lost only blanks.
  if (meant.changes.empty()) meant.changes = "blanks left out";
  return meant;
}

// Commas are cut before anything else is looked at, so a path cannot contain one. A trailing comma
// leaves an empty option, which is refused as unknown.
std::variant<LineSetting, std::string> ParseLineSetting(std::string_view value) {
  LineSetting s;
  auto comma = value.find(',');
  if (auto error = ParseLine(value.substr(0, comma), s)) return *error;
  while (comma != std::string_view::npos) {
    value.remove_prefix(comma + 1);
    comma = value.find(',');
    if (auto error = ParseOption(value.substr(0, comma), s)) return *error;
  }
  return s;
}

// The number is not held to the range of COM ports here: DOOR_COM99 gives 99, while DOOR_COM alone
// gives nullopt.
std::optional<int> ComSettingNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "DOOR_COM";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  return Number<int>(name.substr(kPrefix.size()));
}

std::string HostPortText(const LineSetting& s) {
  // Only an IPv6 host can hold a colon, and with its brackets back the text can be read again by
  // ParseHostPort.
  bool v6 = s.host.find(':') != std::string::npos;
  return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

}  // namespace platform::host
