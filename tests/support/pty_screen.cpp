/*
 * Runs a program on a pseudo-terminal and keeps a libvterm model of what its terminal would show.
 * PtyScreen forks the program onto the slave side; Pump takes pending bytes from the master
 * through ReadInto, which appends them to the raw log and feeds them to VtScreen, where the waits
 * and checks look. Nothing reads in the background, so the screen is only as fresh as the last
 * Pump. A test that waits must keep pumping, because a program that fills the pty blocks on its
 * next write.
 */
#include "support/pty_screen.h"

#include "support/door_run.h"
#include "support/fake_time.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// ANSI colour order to PC colour order (ANSI 1 red is PC 4).
constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";

// Each continuation byte carries six bits, the first byte the rest. U+2550 becomes E2 95 90.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns -1 both for the terminal's default colour and for a direct RGB colour, neither of which
// has a palette number.
int PaletteIndex(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -1;
}

int PcOf(int ansi, int fallback) {
  if (ansi < 0 || ansi > 15) return fallback;
  // The low three bits are reordered and the bright bit is kept: ANSI 9, bright red, has low bits
  // 1, which map to 4, and 4 | 8 gives PC 12.
  return kPcOfAnsi[ansi & 7] | (ansi & 8);
}

}  // namespace

int Cell::PcForeground() const { return PcOf(fg, 7); }
int Cell::PcBackground() const { return PcOf(bg, 0); }
std::uint8_t Cell::PcAttribute() const {
  // The background has only three bits here, as bit 7 means blink, so a bright background loses
  // its brightness. ANSI 15 on ANSI 4 becomes 15 | 1 << 4, which is 0x1F.
  return static_cast<std::uint8_t>(PcForeground() | (PcBackground() & 7) << 4 | (blink ? 0x80 : 0));
}

struct VtCallbacks {
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* s = static_cast<VtScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) s->cursorVisible_ = val->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) s->altScreen_ = val->boolean;
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<VtScreen*>(user)->bells_;
    return 1;
  }
  // The entries are positional, so the two handlers must stay in the fourth and fifth places.
  static constexpr VTermScreenCallbacks kCallbacks{
      nullptr, nullptr, nullptr, SetTermProp, Bell, nullptr, nullptr, nullptr,
  };
};

VtScreen::VtScreen(int rows, int cols) : rows_(rows), cols_(cols), vt_(vterm_new(rows, cols)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &VtCallbacks::kCallbacks, this);
  // The reset follows the callbacks so that the properties it sets, such as a visible cursor, are
  // reported to this object.
  vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() { vterm_free(vt_); }

void VtScreen::FeedRaw(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void VtScreen::Feed(std::string_view bytes) {
  if (bytes.empty()) {  // the end of the stream: nothing more can follow a held tail
    FeedRaw(held_);
    held_.clear();
    return;
  }
  // Split at each "leave alternate screen" to keep what that screen showed.
  std::string data = held_ + std::string(bytes);
  held_.clear();
  std::string_view rest = data;
  for (;;) {
    auto at = rest.find(kLeaveAltScreen);
    if (at == std::string_view::npos) break;
    FeedRaw(rest.substr(0, at));
    // The text is copied before the sequence is fed, because feeding it brings the main screen
    // back. A leave sequence sent while already on the main screen does not disturb the last copy.
    if (altScreen_) lastAlt_ = Text();
    FeedRaw(rest.substr(at, kLeaveAltScreen.size()));
    rest.remove_prefix(at + kLeaveAltScreen.size());
  }
  // Hold back a tail that may be the start of the sequence.
  std::size_t keep = 0;
  // A read can end in the middle of the eight-byte sequence, so up to seven bytes are held, the
  // longest match tried first. A chunk ending in ESC [ ? 1 0 holds those five bytes until the next
  // Feed, which puts them in front of its own data.
  for (std::size_t n = std::min(rest.size(), kLeaveAltScreen.size() - 1); n > 0; --n)
    if (kLeaveAltScreen.starts_with(rest.substr(rest.size() - n))) {
      keep = n;
      break;
    }
  FeedRaw(rest.substr(0, rest.size() - keep));
  held_ = std::string(rest.substr(rest.size() - keep));
}

void VtScreen::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

Cell VtScreen::At(int row, int col) const {
  VTermScreenCell c{};
  // Callers count rows and columns from 1, libvterm from 0.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  Cell out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) AppendUtf8(out.text, c.chars[i]);
  // A cell never written has no characters; the space keeps later text in its column when RowText
  // joins the cells.
  if (out.text.empty()) out.text = " ";
  out.fg = PaletteIndex(c.fg, true);
  out.bg = PaletteIndex(c.bg, false);
  out.bold = c.attrs.bold;
  out.blink = c.attrs.blink;
  out.underline = c.attrs.underline != 0;
  out.reverse = c.attrs.reverse;
  return out;
}

std::string VtScreen::RowText(int row) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) s += At(row, c).text;
  auto end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::vector<std::string> VtScreen::Text() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= rows_; ++r) rows.push_back(RowText(r));
  return rows;
}

// The search goes row by row, so text that wraps onto the next row is not found. Trailing spaces
// are trimmed from a row and cannot be matched either.
bool VtScreen::Contains(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r)
    if (RowText(r).find(text) != std::string::npos) return true;
  return false;
}

std::pair<int, int> VtScreen::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

// Looks at the attributes the next character would get, not at those of cells already drawn.
bool VtScreen::PenIsDefault() const {
  const VTermState* state = vterm_obtain_state(vt_);
  VTermValue v;
  for (VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE, VTERM_ATTR_UNDERLINE}) {
    vterm_state_get_penattr(state, a, &v);
    if (v.number != 0) return false;
  }
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
  return VTERM_COLOR_IS_DEFAULT_BG(&v.color);
}

PtyOptions DoorOnPty(const std::string& board, int rows, PtyEnv env, std::optional<std::string> clock) {
  // The caller's entries come last and so override these. The empty DOOR_CONSOLE takes the
  // variable out of the inherited environment.
  PtyEnv all{{"SYSTEM", board}, {"TZ", "UTC"}, {"DOOR_CONSOLE", std::nullopt}};
  all.insert(all.end(), env.begin(), env.end());
  return {DAYTALLY_BINARY, {"1"}, std::move(all), board, rows, 80, std::move(clock)};
}

PtyScreen::PtyScreen(const PtyOptions& o) : screen_(o.rows, o.cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(o.rows);
  ws.ws_col = static_cast<unsigned short>(o.cols);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::tcgetattr(slave_, &startModes_);

  // Everything the child needs is built before the fork.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  PtyEnv env{{"ASAN_OPTIONS", kSanitizerOptions}};
  if (o.clock) {
    for (auto& [name, value] : FakeTimeEnv(*o.clock)) env.emplace_back(name, value);
  }
  env.insert(env.end(), o.env.begin(), o.env.end());
  // Each entry first removes the earlier setting of its name, so the last one wins: o.env over the
  // clock, and the clock over the inherited environment. Matching the "=" as well keeps TERM from
  // removing TERMINFO.
  for (const auto& [name, value] : env) {
    std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(name + "="); });
    if (value) envStrings.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{o.path};
  argStrings.insert(argStrings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t test = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    DieWithTest(test);
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    // If the slave already is one of descriptors 0 to 2, closing it would take away a standard
    // stream just set up.
    if (slave_ > 2) ::close(slave_);
    ::close(master_);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

PtyScreen::~PtyScreen() {
  // Running() has already reaped a program that ended, so the kill and the wait are only for one
  // still alive.
  if (Running()) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  ::close(master_);
  ::close(slave_);
}

// Returns false once the other side has closed or the read fails. A wait that passes without data
// returns true, as the line is still up.
bool ReadInto(int fd, std::chrono::milliseconds wait, std::string& into, VtScreen& screen) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buf[8192];
  // Reads until the line is drained, so `wait` covers only the first bytes. The descriptor must be
  // non-blocking, or the last read would hang instead of giving EAGAIN.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      screen.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return !(n == 0 || (n < 0 && errno != EAGAIN));
  }
}

void PtyScreen::Pump(std::chrono::milliseconds wait) { ReadInto(master_, wait, output_, screen_); }

bool PtyScreen::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitUntil([&](const VtScreen& s) { return s.Contains(text); }, timeout);
}

void PtyScreen::SendKeys(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    } else {
      // The pty's input is full or the write was interrupted. Reading the program's output
      // meanwhile matters, since it may be stuck writing and not take keys until there is room.
      Pump(1ms);
    }
  }
}

void PtyScreen::Resize(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // Output already waiting was drawn for the old size, so it goes into the model before the size
  // changes. The program is told last, and its redraw then meets a screen of the new size.
  Pump();
  screen_.Resize(rows, cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyScreen::Signal(int signo) {
  // Running() is false once the program has been reaped, after which its process id could belong
  // to another process.
  if (Running()) ::kill(pid_, signo);
}

bool PtyScreen::Running() {
  if (exitCode_) return false;
  int status;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r != pid_) return true;
  // A child can be reaped only once, so the code is kept and later calls answer from it.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::optional<int> PtyScreen::WaitForExit(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    // Pumping here also lets a program finish that has more output to write than the pty can hold.
    Pump(10ms);
  }
  // The program is gone; what it wrote is all in the pty now.
  Pump();
  // An empty Feed marks the end of the stream and shows any tail held back as a possible start of
  // the leave sequence.
  screen_.Feed({});
  return exitCode_;
}

// Collects a reason for each thing left changed; an empty string means the terminal was put back.
std::string PtyScreen::RestoreReport() const {
  std::string why;
  if (screen_.AltScreen()) why += "still on the alternate screen; ";
  if (!screen_.CursorVisible()) why += "cursor hidden; ";
  if (!screen_.PenIsDefault()) why += "attributes not reset; ";
  // libvterm puts some modes back itself on leaving the alternate screen, as
  // not every terminal does; so the program must have sent the reset itself.
  struct Reset {
    std::string_view set, reset, what;
  };
  for (const auto& r : {Reset{"\x1b[?7l", "\x1b[?7h", "line wrap left off; "},
                        Reset{"\x1b[?25l", "\x1b[?25h", "cursor left hidden; "},
                        Reset{"\x1b[?1049h", "\x1b[?1049l", "alternate screen not left; "}}) {
    // Only the last time a mode was set counts, and its reset must come after that. Set, reset,
    // set is reported, while a mode never set passes.
    auto at = output_.rfind(r.set);
    if (at != std::string::npos && output_.find(r.reset, at) == std::string::npos) why += r.what;
  }
  // The test keeps its own slave descriptor open, so the modes can still be read after the program
  // has gone.
  termios now{};
  ::tcgetattr(slave_, &now);
  if (now.c_iflag != startModes_.c_iflag || now.c_oflag != startModes_.c_oflag ||
      now.c_lflag != startModes_.c_lflag || now.c_cflag != startModes_.c_cflag ||
      std::memcmp(now.c_cc, startModes_.c_cc, sizeof now.c_cc) != 0)
    why += "pty modes changed; ";
  return why;
}

bool PtyScreen::TerminalRestored() const { return RestoreReport().empty(); }

}  // namespace testsupport
