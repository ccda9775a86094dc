#include "platform/host/keyboard.h"

#include <cstdlib>
#include <poll.h>
#include <termkey.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <memory>
#include <optional>
#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/host/cp437_utf8.h"
#include "platform/host/host_wait.h"

namespace platform::host::keyboard {
namespace {

// A PC key as the BIOS reports it: the ASCII code, or 0 for an extended key,
// which the program then reads as its scan code.
struct PcKey {
  std::uint8_t ascii;
  std::uint8_t scan;
};

// What the table matches on: libtermkey's three kinds of key.
enum class Decoded : std::uint8_t { Function, Symbol, Character };

constexpr int kShift = TERMKEY_KEYMOD_SHIFT;
constexpr int kAlt = TERMKEY_KEYMOD_ALT;
constexpr int kCtrl = TERMKEY_KEYMOD_CTRL;

struct KeyRow {
  Decoded kind;
  int first;      // function number, TermKeySym or lower-case character
  int count;      // consecutive codes; their scan codes are consecutive too
  int modifiers;  // exactly the modifiers held
  PcKey key;      // the PC key of `first`
};

// Decoded terminal keys and the PC keys they stand for. Keys not listed are
// dropped; plain and Ctrl characters are their own ASCII codes, and other
// characters their code page 437 bytes.
constexpr KeyRow kKeyTable[] = {
    {Decoded::Function, 1, 10, 0, {0, 0x3B}},       // F1-F10
    {Decoded::Function, 1, 10, kShift, {0, 0x54}},  // Shift-F1-F10
    // VT220 numbering, which the Linux console sends for Shift-F1-F10.
    {Decoded::Function, 11, 10, 0, {0, 0x54}},
    {Decoded::Function, 1, 10, kCtrl, {0, 0x5E}},  // Ctrl-F1-F10
    {Decoded::Function, 1, 10, kAlt, {0, 0x68}},   // Alt-F1-F10
    {Decoded::Symbol, TERMKEY_SYM_UP, 1, 0, {0, 0x48}},
    {Decoded::Symbol, TERMKEY_SYM_DOWN, 1, 0, {0, 0x50}},
    {Decoded::Symbol, TERMKEY_SYM_LEFT, 1, 0, {0, 0x4B}},
    {Decoded::Symbol, TERMKEY_SYM_RIGHT, 1, 0, {0, 0x4D}},
    {Decoded::Symbol, TERMKEY_SYM_HOME, 1, 0, {0, 0x47}},
    {Decoded::Symbol, TERMKEY_SYM_FIND, 1, 0, {0, 0x47}},  // VT220 editing-pad "Find" (CSI 1~)
    {Decoded::Symbol, TERMKEY_SYM_END, 1, 0, {0, 0x4F}},
    {Decoded::Symbol, TERMKEY_SYM_SELECT, 1, 0, {0, 0x4F}},  // VT220 "Select" (CSI 4~)
    {Decoded::Symbol, TERMKEY_SYM_PAGEUP, 1, 0, {0, 0x49}},
    {Decoded::Symbol, TERMKEY_SYM_PAGEDOWN, 1, 0, {0, 0x51}},
    {Decoded::Symbol, TERMKEY_SYM_INSERT, 1, 0, {0, 0x52}},
    {Decoded::Symbol, TERMKEY_SYM_DELETE, 1, 0, {0, 0x53}},
    {Decoded::Symbol, TERMKEY_SYM_LEFT, 1, kCtrl, {0, 0x73}},
    {Decoded::Symbol, TERMKEY_SYM_RIGHT, 1, kCtrl, {0, 0x74}},
    {Decoded::Symbol, TERMKEY_SYM_END, 1, kCtrl, {0, 0x75}},
    {Decoded::Symbol, TERMKEY_SYM_PAGEDOWN, 1, kCtrl, {0, 0x76}},
    {Decoded::Symbol, TERMKEY_SYM_HOME, 1, kCtrl, {0, 0x77}},
    {Decoded::Symbol, TERMKEY_SYM_PAGEUP, 1, kCtrl, {0, 0x84}},
    {Decoded::Symbol, TERMKEY_SYM_BACKSPACE, 1, 0, {0x08, 0x0E}},
    // DEL where terminfo has Backspace as BS (vt100, vt220): the terminal's Backspace all the same.
    {Decoded::Symbol, TERMKEY_SYM_DEL, 1, 0, {0x08, 0x0E}},
    {Decoded::Symbol, TERMKEY_SYM_TAB, 1, 0, {0x09, 0x0F}},
    {Decoded::Symbol, TERMKEY_SYM_TAB, 1, kShift, {0, 0x0F}},
    {Decoded::Symbol, TERMKEY_SYM_ENTER, 1, 0, {0x0D, 0x1C}},
    {Decoded::Symbol, TERMKEY_SYM_ESCAPE, 1, 0, {0x1B, 0x01}},
    {Decoded::Symbol, TERMKEY_SYM_SPACE, 1, 0, {0x20, 0x39}},
    // Alt with a letter or digit: the scan code of the key's place on the keyboard.
    {Decoded::Character, 'q', 1, kAlt, {0, 0x10}},
    {Decoded::Character, 'w', 1, kAlt, {0, 0x11}},
    {Decoded::Character, 'e', 1, kAlt, {0, 0x12}},
    {Decoded::Character, 'r', 1, kAlt, {0, 0x13}},
    {Decoded::Character, 't', 1, kAlt, {0, 0x14}},
    {Decoded::Character, 'y', 1, kAlt, {0, 0x15}},
    {Decoded::Character, 'u', 1, kAlt, {0, 0x16}},
    {Decoded::Character, 'i', 1, kAlt, {0, 0x17}},
    {Decoded::Character, 'o', 1, kAlt, {0, 0x18}},
    {Decoded::Character, 'p', 1, kAlt, {0, 0x19}},
    {Decoded::Character, 'a', 1, kAlt, {0, 0x1E}},
    {Decoded::Character, 's', 1, kAlt, {0, 0x1F}},
    {Decoded::Character, 'd', 1, kAlt, {0, 0x20}},
    {Decoded::Character, 'f', 1, kAlt, {0, 0x21}},
    {Decoded::Character, 'g', 1, kAlt, {0, 0x22}},
    {Decoded::Character, 'h', 1, kAlt, {0, 0x23}},
    {Decoded::Character, 'j', 1, kAlt, {0, 0x24}},
    {Decoded::Character, 'k', 1, kAlt, {0, 0x25}},
    {Decoded::Character, 'l', 1, kAlt, {0, 0x26}},
    {Decoded::Character, 'z', 1, kAlt, {0, 0x2C}},
    {Decoded::Character, 'x', 1, kAlt, {0, 0x2D}},
    {Decoded::Character, 'c', 1, kAlt, {0, 0x2E}},
    {Decoded::Character, 'v', 1, kAlt, {0, 0x2F}},
    {Decoded::Character, 'b', 1, kAlt, {0, 0x30}},
    {Decoded::Character, 'n', 1, kAlt, {0, 0x31}},
    {Decoded::Character, 'm', 1, kAlt, {0, 0x32}},
    {Decoded::Character, '1', 9, kAlt, {0, 0x78}},  // Alt-1 to Alt-9
    {Decoded::Character, '0', 1, kAlt, {0, 0x81}},
};

std::optional<PcKey> LookUp(Decoded kind, int code, int modifiers) {
  for (const KeyRow& row : kKeyTable) {
    if (row.kind != kind || row.modifiers != modifiers) continue;
    if (code < row.first || code >= row.first + row.count) continue;
    if (row.key.ascii != 0) return row.key;
    return PcKey{0, static_cast<std::uint8_t>(row.key.scan + (code - row.first))};
  }
  return std::nullopt;
}

// A character typed beyond ASCII is the code page 437 byte that shows it, if any.
std::optional<PcKey> CodePageKey(long codePoint) {
  if (auto c = Cp437ForCodePoint(static_cast<char32_t>(codePoint))) return PcKey{*c, 0};
  return std::nullopt;
}

std::optional<PcKey> Translate(const TermKeyKey& k) {
  switch (k.type) {
    case TERMKEY_TYPE_FUNCTION:
      return LookUp(Decoded::Function, k.code.number, k.modifiers);
    case TERMKEY_TYPE_KEYSYM:
      return LookUp(Decoded::Symbol, k.code.sym, k.modifiers);
    case TERMKEY_TYPE_UNICODE: {
      long c = k.code.codepoint;
      if (c >= 'A' && c <= 'Z' && k.modifiers != 0) c += 'a' - 'A';
      if (k.modifiers == kCtrl && c >= 0x40 && c < 0x80 && (c & 0x1F) != 0)
        return PcKey{static_cast<std::uint8_t>(c & 0x1F), 0};
      if (k.modifiers == 0 && c > 0 && c < 0x80) return PcKey{static_cast<std::uint8_t>(c), 0};
      if (k.modifiers == 0 && c >= 0x80) return CodePageKey(c);
      return LookUp(Decoded::Character, static_cast<int>(c), k.modifiers);
    }
    default:  // mouse reports, cursor and mode reports, strings, unknown CSI sequences
      return std::nullopt;
  }
}

// Two terminfo entries are left to libtermkey's CSI decoder, which reads them
// the same on every terminal type: the modifier forms of the function keys,
// which terminfo lists as further keys (xterm's key_f13 is CSI 1;2P, read by
// the CSI decoder as Shift-F1), and key_mouse, whose newer value CSI < makes
// the terminfo decoder take an SGR mouse report for an old one and leave the
// rest of it behind as typed characters.
const char* LeaveToCsiDecoder(const char* name, const char* value, void*) {
  if (!value) return value;
  if (std::strcmp(name, "key_mouse") == 0) return nullptr;
  if (std::strncmp(name, "key_f", 5) == 0 && std::strchr(value, ';')) return nullptr;
  return value;
}

// libtermkey 0.22 misreads CSI sequences outside the forms of keys: CSI ! A
// and CSI 1 $ P crash it (its key tables are indexed with the intermediate's
// bits), CSI ? A and CSI ; u come back as keys it never filled in, and others
// again crash it further on. It takes every byte up to the first in 40h-7Fh as
// part of the sequence. So it is given only the forms the door's keys have:
// at most three numbers of digits, separated by ";", and a final of the table
// below (M, an old-style mouse report, only without numbers; "[" starts the
// Linux console's F1-F5, CSI [ A to CSI [ E, and passes with its letter). Any other
// sequence ends, as far as libtermkey sees it, at its first byte outside that
// form: the byte goes in as "z", which ends it as an unknown sequence, and the
// rest up to the real final is dropped (mouse and mode reports, which the door
// ignores, go the same way). Control strings (DCS, OSC, SOS, PM, APC) come
// back from libtermkey as keys it never filled in too: they are no keys
// either. ESC P and ESC X are Alt-P and Alt-X as the door reads them, so they
// go in as ESC p and ESC x; ESC ] ^ _ and the one-byte introducers start a
// string that is dropped up to its BEL or string terminator (ESC \ or 9Ch),
// and the ESC already given goes on as Alt-Backspace, which is no key. Fed a byte at
// a time; it follows UTF-8 so that a continuation byte such as 9Bh is not
// taken for a one-byte introducer.
constexpr std::string_view kKeyFinals = "ABCDFHPQRSZ~";

enum class CsiGuardState : std::uint8_t {
  kText,        // outside any sequence
  kEscape,      // ESC seen
  kParameters,  // ESC [ or 9Bh seen: numbers pass
  kCut,         // dropping the cut sequence up to its final
  kString,      // dropping a control string up to its end
  kStringEscape,  // ESC seen in a control string
};

struct CsiGuard {
  static constexpr char kCutFinal = 'z';
  static constexpr int kMaxNumbers = 3;
  CsiGuardState state = CsiGuardState::kText;
  int numbers = 0;            // numbers begun in the sequence
  bool inNumber = false;      // the last byte was a digit
  int utf8Continuations = 0;  // continuation bytes still due in a UTF-8 character

  void StartSequence() {
    state = CsiGuardState::kParameters;
    numbers = 0;
    inNumber = false;
  }

  // A byte of the sequence's parameters or its final: what libtermkey gets.
  std::optional<char> Parameter(std::uint8_t b) {
    const bool final = b >= 0x40 && b <= 0x7F;
    if (b >= '0' && b <= '9') {
      if (!inNumber) ++numbers;
      inNumber = true;
      if (numbers <= kMaxNumbers) return static_cast<char>(b);
    } else if (b == ';' && inNumber) {
      inNumber = false;
      return static_cast<char>(b);
    } else if (b == '[' && numbers == 0) {
      state = CsiGuardState::kText;
      return static_cast<char>(b);
    } else if (final) {
      state = CsiGuardState::kText;
      const bool whole = inNumber || numbers == 0;
      const bool key = kKeyFinals.find(static_cast<char>(b)) != std::string_view::npos || (b == 'M' && numbers == 0);
      return whole && key ? static_cast<char>(b) : kCutFinal;
    }
    state = CsiGuardState::kCut;
    return kCutFinal;
  }

  static bool StringIntroducer(std::uint8_t b) { return b == 0x90 || b == 0x98 || b == 0x9D || b == 0x9E || b == 0x9F; }

  std::optional<char> Pass(std::uint8_t b) {
    switch (state) {
      case CsiGuardState::kCut:
        if (b >= 0x40 && b <= 0x7F) state = CsiGuardState::kText;
        return std::nullopt;
      case CsiGuardState::kString:
        if (b == 0x07 || b == 0x9C) state = CsiGuardState::kText;
        if (b == 0x1B) state = CsiGuardState::kStringEscape;
        return std::nullopt;
      case CsiGuardState::kStringEscape:
        state = b == '\\' ? CsiGuardState::kText : b == 0x1B ? CsiGuardState::kStringEscape : CsiGuardState::kString;
        return std::nullopt;
      case CsiGuardState::kParameters:
        return Parameter(b);
      case CsiGuardState::kEscape:
        // ESC before a CSI (either form) is Alt with the sequence.
        if (b == '[' || b == 0x9B) {
          StartSequence();
        } else if (b == 'P' || b == 'X') {
          state = CsiGuardState::kText;
          return static_cast<char>(b - 'A' + 'a');
        } else if (b == ']' || b == '^' || b == '_' || StringIntroducer(b)) {
          state = CsiGuardState::kString;
          return '\x7F';
        } else if (b != 0x1B) {
          state = CsiGuardState::kText;
        }
        return static_cast<char>(b);
      case CsiGuardState::kText:
        break;
    }
    if (utf8Continuations > 0 && b >= 0x80 && b <= 0xBF) {
      --utf8Continuations;
      return static_cast<char>(b);
    }
    utf8Continuations = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : 0;
    if (b == 0x1B) state = CsiGuardState::kEscape;
    if (b == 0x9B) StartSequence();
    if (StringIntroducer(b)) {
      state = CsiGuardState::kString;
      return std::nullopt;
    }
    return static_cast<char>(b);
  }
};

struct TermKeyDeleter {
  void operator()(TermKey* tk) const { termkey_destroy(tk); }
};

struct KeyboardState {
  int fd = -1;
  std::unique_ptr<TermKey, TermKeyDeleter> decoder;
  std::deque<std::uint8_t> pending;
  std::optional<std::int64_t> partialSince;  // when an unfinished sequence began to wait
  InputLook look;  // when the terminal is looked at again after it had nothing
  bool inputEnded = false;  // the terminal's input ended since TakeInputEnded last looked
  CsiGuard guard;
};

KeyboardState& State() {
  static KeyboardState state;
  return state;
}

void Deliver(const TermKeyKey& k) {
  auto key = Translate(k);
  if (!key) return;
  auto& pending = State().pending;
  if (key->ascii != 0) {
    pending.push_back(key->ascii);
  } else {
    pending.push_back(0);
    pending.push_back(key->scan);
  }
}

// Takes every whole key out of the decoder. An unfinished sequence (an Esc so
// far) stays until the pause has passed, then counts as what it is so far.
void Decode() {
  auto& s = State();
  TermKeyKey k;
  for (;;) {
    TermKeyResult r = termkey_getkey(s.decoder.get(), &k);
    if (r == TERMKEY_RES_KEY) {
      s.partialSince.reset();
      Deliver(k);
      continue;
    }
    if (r != TERMKEY_RES_AGAIN) {
      s.partialSince.reset();
      return;
    }
    std::int64_t now = pc::CurrentClock().MonotonicMicros();
    if (!s.partialSince) s.partialSince = now;
    if (now - *s.partialSince < kEscapePauseMicros) {
      WakeBy(*s.partialSince + kEscapePauseMicros);
      return;
    }
    s.partialSince.reset();
    // What was waiting is taken as it is: the next byte starts afresh.
    s.guard = CsiGuard{};
    if (termkey_getkey_force(s.decoder.get(), &k) == TERMKEY_RES_KEY) Deliver(k);
  }
}

void Detach() {
  auto& s = State();
  if (s.fd >= 0) RemoveWaitDescriptor(s.fd);
  s.fd = -1;
  s.decoder.reset();
  s.partialSince.reset();
  s.look.Reset();
  s.guard = CsiGuard{};
}

// Reads what the terminal has sent, without waiting, and decodes it.
void Pump() {
  auto& s = State();
  if (!s.decoder) return;
  // A sequence that was waiting when its pause ran out is decided before new
  // bytes can join it.
  Decode();
  if (s.fd < 0) return;
  const std::int64_t now = pc::CurrentClock().MonotonicMicros();
  if (!s.look.Due(s.fd, now)) return;
  s.look.Reset();
  for (int chunk = 0; chunk < 4 && s.fd >= 0; ++chunk) {
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
      if (chunk == 0) s.look.FoundNothing(now);
      break;
    }
    std::uint8_t raw[64];
    ssize_t n = ::read(s.fd, raw, sizeof raw);
    if (n <= 0) {
      // End of input or a dead terminal: keep nothing that would make idle waits spin.
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        RemoveWaitDescriptor(s.fd);
        s.fd = -1;
        s.inputEnded = true;
      }
      break;
    }
    char buf[sizeof raw];
    std::size_t kept = 0;
    for (ssize_t i = 0; i < n; ++i)
      if (const std::optional<char> c = s.guard.Pass(raw[i])) buf[kept++] = *c;
    for (std::size_t done = 0; done < kept;) {
      done += termkey_push_bytes(s.decoder.get(), buf + done, kept - done);
      Decode();
    }
    if (n < static_cast<ssize_t>(sizeof raw)) break;
  }
}

}  // namespace

void KeyboardAttach(int fd) { const char* term = std::getenv("TERM");
  KeyboardAttach(fd, term ? term : ""); }

void KeyboardAttach(int fd, std::string_view terminalType) {
  Detach();
  if (fd < 0) return;
  auto& s = State();
  std::string term(terminalType);
  // Bytes are pushed in by Pump; libtermkey never touches the descriptor or its modes.
  int flags = TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP |
              TERMKEY_FLAG_NOSTART;
  s.decoder.reset(termkey_new_abstract(term.c_str(), flags));
  if (!s.decoder) return;
  termkey_hook_terminfo_getstr(s.decoder.get(), LeaveToCsiDecoder, nullptr);
  termkey_start(s.decoder.get());
  s.fd = fd;
  AddWaitDescriptor(fd);
}

void KeyboardReset() {
  Detach();
  State().pending.clear();
  State().inputEnded = false;
}

bool KeyAvailable() {
  if (State().pending.empty()) Pump();
  return !State().pending.empty();
}

std::uint8_t ReadKeyByte() {
  auto& s = State();
  while (!KeyAvailable()) {
    // With the terminal gone only a sequence still waiting for its pause can yet give a key.
    if (s.fd < 0 && !s.partialSince) return 0;
    IdleWait(kTickMicros);  // a look at the terminal every tick at least
  }
  std::uint8_t b = s.pending.front();
  s.pending.pop_front();
  pc::NoteInputTaken();
  return b;
}

bool TakeInputEnded() { return std::exchange(State().inputEnded, false); }

void InjectKeys(const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) State().pending.push_back(bytes[i]);
}

}  // namespace platform::host::keyboard
