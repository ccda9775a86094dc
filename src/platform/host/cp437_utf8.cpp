#include "platform/host/cp437_utf8.h"

#include <array>

namespace platform::host {
namespace {

constexpr std::array<std::string_view, 256> kGlyphs{
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  // 00h
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",  // 10h
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",  // 20h
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",  // 30h
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",  // 40h
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 50h
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",  // 60h
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",  // 70h
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 80h
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 90h
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // A0h
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // B0h
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // C0h
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // D0h
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // E0h
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",  // F0h
};

// Characters a UTF-8 keyboard or paste gives for a letter whose code page 437
// glyph is another code point that looks the same.
struct LookAlike {
  char32_t codePoint;
  std::uint8_t c;
};
constexpr std::array<LookAlike, 6> kLookAlikes{{
    {U'\u03B2', 0xE1},  // Greek small beta: ß stood for it
    {U'\u03BC', 0xE6},  // Greek small mu: µ
    {U'\u2126', 0xEA},  // ohm sign: Ω
    {U'\u2211', 0xE4},  // n-ary summation: Σ
    {U'\u2208', 0xEE},  // element of: ε
    {U'\u03D5', 0xED},  // phi symbol: φ
}};

// The bytes a terminal must still act on; everything else is sent as its glyph.
constexpr bool PassesAsControl(std::uint8_t c) {
  switch (c) {
    case 0x00:  // NUL: padding, shown as nothing
    case 0x07:  // BEL
    case 0x08:  // BS
    case 0x09:  // TAB
    case 0x0A:  // LF
    case 0x0C:  // FF: clears the screen on an ANSI-BBS terminal
    case 0x0D:  // CR
    case 0x1B:  // ESC: starts the ANSI sequences
      return true;
    default:
      return false;
  }
}

constexpr std::uint8_t kContinuationMask = 0xC0;
constexpr std::uint8_t kContinuationBits = 0x80;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr std::uint8_t kFirstHighByte = 0x80;
constexpr char kNoGlyph = '?';

// A UTF-8 lead byte: how many continuation bytes follow, the payload bits it
// carries and the least code point that length may encode (shorter forms are
// overlong).
struct Lead {
  std::uint8_t mask;
  std::uint8_t bits;
  int continuations;
  char32_t minimum;
};
constexpr std::array<Lead, 3> kLeads{{
    {0xE0, 0xC0, 1, 0x80},
    {0xF0, 0xE0, 2, 0x800},
    {0xF8, 0xF0, 3, 0x10000},
}};

char32_t DecodeGlyph(std::string_view utf8) {
  auto b0 = static_cast<std::uint8_t>(utf8[0]);
  if (b0 < kFirstHighByte) return b0;
  for (const Lead& lead : kLeads) {
    if ((b0 & lead.mask) != lead.bits) continue;
    char32_t cp = b0 & static_cast<std::uint8_t>(~lead.mask);
    for (int i = 1; i <= lead.continuations; ++i)
      cp = (cp << 6) | (static_cast<std::uint8_t>(utf8[i]) & ~kContinuationMask);
    return cp;
  }
  return 0;
}

// The code point of each high byte's glyph, derived once from the table.
const std::array<char32_t, 128>& HighGlyphCodePoints() {
  static const std::array<char32_t, 128> codePoints = [] {
    std::array<char32_t, 128> cps{};
    for (std::size_t i = 0; i < cps.size(); ++i) cps[i] = DecodeGlyph(kGlyphs[kFirstHighByte + i]);
    return cps;
  }();
  return codePoints;
}

}  // namespace

std::string_view Cp437Glyph(std::uint8_t c) { return kGlyphs[c]; }

std::optional<std::uint8_t> Cp437ForCodePoint(char32_t codePoint) {
  if (codePoint < kFirstHighByte) return std::nullopt;
  const auto& cps = HighGlyphCodePoints();
  for (std::size_t i = 0; i < cps.size(); ++i)
    if (cps[i] == codePoint) return static_cast<std::uint8_t>(kFirstHighByte + i);
  for (const LookAlike& alike : kLookAlikes)
    if (alike.codePoint == codePoint) return alike.c;
  return std::nullopt;
}

void Cp437ToUtf8(std::uint8_t c, std::string& out) {
  if (PassesAsControl(c))
    out.push_back(static_cast<char>(c));
  else
    out += kGlyphs[c];
}

void Utf8ToCp437::Feed(std::uint8_t byte, std::string& out) {
  switch (state_) {
    case State::kStart:
      Begin(byte, out);
      return;
    case State::kContinuation:
      if ((byte & kContinuationMask) != kContinuationBits) {
        state_ = State::kStart;
        Begin(byte, out);
        return;
      }
      codePoint_ = (codePoint_ << 6) | (byte & ~kContinuationMask);
      if (--remaining_ > 0) return;
      state_ = State::kStart;
      if (codePoint_ < minimum_ || codePoint_ > kLastCodePoint ||
          (codePoint_ >= kSurrogateFirst && codePoint_ <= kSurrogateLast))
        return;
      out.push_back(static_cast<char>(Cp437ForCodePoint(codePoint_).value_or(kNoGlyph)));
      return;
  }
}

void Utf8ToCp437::Begin(std::uint8_t byte, std::string& out) {
  if (byte < kFirstHighByte) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  for (const Lead& lead : kLeads) {
    if ((byte & lead.mask) != lead.bits) continue;
    codePoint_ = byte & static_cast<std::uint8_t>(~lead.mask);
    minimum_ = lead.minimum;
    remaining_ = lead.continuations;
    state_ = State::kContinuation;
    return;
  }
  // A continuation byte with no lead, or F8h-FFh, which UTF-8 never uses.
}

}  // namespace platform::host
