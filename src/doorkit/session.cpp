#include "doorkit/session.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "doorkit/caller_port.h"
#include "doorkit/drop_files.h"
#include "doorkit/status.h"
#include "doorkit/video.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/dos/com_wiring.h"
#include "platform/dos/console.h"
#include "platform/dos/files.h"
#include "platform/dos/node_lock.h"
#include "platform/dos/number.h"
#include "platform/dos/process.h"
#include "platform/dos/run_log.h"
#include "platform/pc/video.h"
#include "serial/serial_base.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

namespace doorkit {
namespace {

namespace console = platform::dos::console;

constexpr std::string_view kBanner =
    "Kelvarn DoorKit (Uart) v1.0 BETA by TALLOWE/QuiNTaRoS PC Productions 1994.";
constexpr std::size_t kRuleWidth = 75;
constexpr std::string_view kUsage = "Usage  : DOORNAME <Node Number>";
// 0xFE is the small filled square of code page 437.
constexpr std::string_view kInvalidNode = "\xFE Invalid Node Number!";
constexpr std::string_view kNoSystem =
    "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
    "\xFE Example: SET SYSTEM=C:\\BBS\\";
constexpr std::string_view kSystemTooLong = "\xFE SYSTEM is ";
constexpr std::string_view kFileNotFound = "\xFE File Not Found: ";
constexpr std::string_view kPortFailed = "\xFE Failed to open port: ";
constexpr std::string_view kNotADropFile = "\xFE Not a drop file: ";


std::unique_ptr<KitState> kitState = std::make_unique<KitState>();
RefusalSink refusalSink;

std::string ConfigName() { return "\\CONFIG." + DecimalText(Kit().NodeNumber); }
std::string NativeDropFileName() { return "\\" + Kit().DropForm->fileName(Kit().NodeNumber); }

// A message of the kit's screen as one line of the run log: without the
// square that marks it, its lines joined.
std::string LogText(std::string_view message) {
  std::string text;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message.substr(i, 2) == "\xFE ") {
      ++i;
    } else if (message.substr(i, 2) == "\r\n") {
      text += ' ';
      ++i;
    } else {
      text += message[i];
    }
  }
  return text;
}

// One open and one read: the record's size is known.
void ReadRecord(std::string_view path, std::span<std::uint8_t> record) { platform::dos::ReadRecordFile(path, record); }

// A text file of any length up to `limit`; one longer is cut there, and its
// form's reader decides.
std::vector<std::uint8_t> ReadWhole(std::string_view path, std::size_t limit,
                                    platform::dos::FileAccess access = platform::dos::FileAccess::kRead) {
  platform::dos::RecordFile file;
  file.Open(path, access);
  std::vector<std::uint8_t> bytes(limit);
  std::size_t got = 0;
  for (std::size_t n; got < limit && (n = file.ReadSome(std::span(bytes).subspan(got))) > 0;) got += n;
  file.Close();
  bytes.resize(got);
  return bytes;
}

// A port that does not open ends the session with one plain line, not the
// error screen.
void EndOnPortError() {
  KitState& k = Kit();
  if (k.PortOpenError == 0) return;
  const std::string message = std::string(kPortFailed) + DecimalText(k.PortOpenError);
  // The run log has the host's reason too: the line's own, said before, or the missing card's.
  std::string logged = LogText(message);
  if (const std::string failure = platform::dos::LineOpenFailure(); !failure.empty()) logged += " " + failure;
  console::WriteLastWords(message);
  if (k.PortOpenError == serial::kComNoUart) {
    const auto base = static_cast<std::uint16_t>(ParseNumberOrZero(k.NodeConfig.ComBaseText()));
    if (auto reason = platform::dos::NoCardReason(k.NodeConfig.ComPortNumber(), base)) {
      console::WriteLastWords(platform::dos::ProgramName() + ": " + *reason);
      logged += " " + platform::dos::ProgramName() + ": " + *reason;
    }
  }
  platform::dos::NoteVisitEnd("port failed", logged);
  platform::dos::TurnCallerAway();
  platform::dos::Halt(0);
}

void OpenCallerPortAt(PortRings rings) {
  KitState& k = Kit();
  k.CallerPortIndex = static_cast<std::uint8_t>(k.NodeConfig.ComPortNumber() - 1);
  k.PortOpenError = OpenCallerPort(rings);
  EndOnPortError();
}

// The kit names a missing file in capitals, as DOS shows it; on the host that
// name need not exist as written, so a line after it names the file the door
// looked for and the host's reason.
std::string NotFoundOnHost(std::string_view dosPath) {
  const std::string host = platform::dos::AbsoluteHostPath(dosPath);
  std::error_code error;
  const std::filesystem::file_status found = std::filesystem::status(host, error);
  std::string line = platform::dos::ProgramName() + ": " + host;
  if (host != dosPath) line += " (DOS path " + std::string(dosPath) + ")";
  line += ": ";
  line += error ? error.message() : std::filesystem::is_directory(found) ? "a directory, not a file" : "not found";
  return line;
}

// Two doors on one node would take each other's listing and drop file: the
// second ends at once, having only read the node's records, and the first
// goes on. The lock is taken where the drop file was found.
void TakeNode() {
  if (platform::dos::LockNode(LockPath()) != platform::dos::NodeLockState::kInUse) return;
  const std::string node = DecimalText(Kit().NodeNumber);
  platform::dos::NoteVisitEnd("refused", "node " + node + " is in use");
  console::WriteLastWords(platform::dos::ProgramName() + ": node " + node + " is in use: another door holds " +
                          platform::dos::AbsoluteHostPath(LockPath()) +
                          platform::dos::HolderText(platform::dos::NodeHolderNow(LockPath())) +
                          " (a node serves one caller at a time; give each listener a node of its own)");
  platform::dos::TurnCallerAway();
  platform::dos::Halt(0);
}

// A stop signal ends the visit as the sysop's Alt-X does, and the exit code
// (128 + the signal) tells a supervisor that it was stopped. The sysop's
// terminal hanging up ends a local visit so; a caller's visit goes on without
// the local screen, its end included. Once shutdown has written the drop file
// back, another signal changes only the exit code: the visit stays as written
// back, and closing the port still sends the caller what is queued.
void OnStopSignal(int signo) {
  KitState& k = Kit();
  if (signo == SIGHUP && !LocalMode()) {
    console::ConsoleDropTerminal();
    return;
  }
  if (k.SessionEnding) platform::dos::Halt(128 + signo);
  platform::dos::NoteVisitEnd(platform::dos::StopText(signo));
  DoorSessionEnd();
  platform::dos::Halt(128 + signo);
}

void StartCallerPort() {
  KitState& k = Kit();
  k.CallerPort = nullptr;
  k.CallerPortIndex = static_cast<std::uint8_t>(k.NodeConfig.ComPortNumber() - 1);
  SetCallerPortDefaults();
  OpenCallerPortAt(kStartRings);
  RaiseCallerLines();
  ReopenPort();
}

// The window goes below the status bar's rows; the cursor keeps its place on
// the screen where the new window still holds it.
void SetUpLocalScreen() {
  KitState& k = Kit();
  k.CursorCol = static_cast<std::uint8_t>(console::WhereX());
  k.CursorRow = static_cast<std::uint8_t>(console::WhereY());
  k.ScreenRows = static_cast<std::uint8_t>(console::WindowBottom());
  const int top = StatusBarOn() ? kWindowTopWithBar : 1;
  console::Window(1, top, platform::pc::video::kColumns, k.ScreenRows);
  k.LastStatusTicks = k.LastKeyTicks = NowTicks();
  k.WarningGiven = 0;
  if (StatusBarOn()) {
    DrawStatus(StatusPaint);
    DrawStatus(StatusAll);
    console::GotoXY(k.CursorCol, k.CursorRow - kStatusBarRows);
  } else {
    console::GotoXY(k.CursorCol, k.CursorRow - 1);
    console::WriteLine();
  }
}

}  // namespace

// The argument and SYSTEM are taken whole or not at all: cut to the kit's 80
// characters, a longer text would name another node or another board's files.
void CheckArgument() {
  if (platform::dos::ArgCount() < 1)
    KitFatalError(kUsage, "usage: " + platform::dos::ProgramName() + " NODE (" + platform::dos::ProgramName() + " --help tells more)");
  const std::optional<int> node = platform::dos::NodeArgument();
  if (!node) KitFatalError(kInvalidNode);
  Kit().NodeNumber = static_cast<std::uint8_t>(*node);
  platform::dos::NoteVisitNode(*node);
}

void CheckSystemDirectory() {
  KitState& k = Kit();
  const std::string system = platform::dos::GetEnv("SYSTEM").value_or("");
  if (system.empty()) {
    KitFatalError(kNoSystem, platform::dos::ProgramName() + ": SYSTEM is " + (platform::dos::GetEnv("SYSTEM") ? "empty" : "not set") +
                                 ": give the board directory, which holds CONFIG." + DecimalText(k.NodeNumber) +
                                 ", as in SYSTEM=/srv/bbs " + platform::dos::ProgramName() + " " + DecimalText(k.NodeNumber));
  }
  if (system.size() > k.SystemDirectory.capacity()) {
    KitFatalError(std::string(kSystemTooLong) + DecimalText(static_cast<std::int64_t>(system.size())) +
                  " characters long; the door holds at most " + DecimalText(k.SystemDirectory.capacity()) + ".");
  }
  k.SystemDirectory = system;
  if (k.SystemDirectory[k.SystemDirectory.size() - 1] != '\\') k.SystemDirectory += '\\';
  platform::dos::PinDirectory(system);
}

void LoadNodeConfig() {
  KitState& k = Kit();
  if (!platform::dos::FileExists(ConfigPath())) {
    KitFatalError(std::string(kFileNotFound) + UpperCased(k.SystemDirectory) + ConfigName(),
                  NotFoundOnHost(ConfigPath()));
  }
  k.NodeConfig = BbsConfigRecord{};
  ReadRecord(ConfigPath(), k.NodeConfig.span());
  // The visit's files are found in the directories as they are now.
  platform::dos::PinDirectory(k.NodeConfig.DataDirectory());
  platform::dos::PinDirectory(k.NodeConfig.LogDirectory());
}

// The board's own drop file, where DOOR_DROP names it: read whole, up to a
// bound, and never through a link put at its name; a form's reader refuses
// what it cannot take, naming the line.
void LoadBoardDropFile(const std::string& path) {
  KitState& k = Kit();
  if (!platform::dos::FileExists(path)) KitFatalError(std::string(kFileNotFound) + path, NotFoundOnHost(path));
  std::vector<std::uint8_t> bytes = ReadWhole(path, kMaxDropFileBytes + 1, platform::dos::FileAccess::kReadOwn);
  const std::string host = platform::dos::ProgramName() + ": " + platform::dos::AbsoluteHostPath(path) + ": ";
  if (bytes.size() > kMaxDropFileBytes)
    KitFatalError(std::string(kNotADropFile) + path,
                  host + "larger than a drop file can be (" + DecimalText(kMaxDropFileBytes) + " bytes at most)");
  // The reader names the file as the board named it, without its directory.
  const std::size_t slash = path.find_last_of("/\\");
  DropRead read = ReadDropFile(bytes, slash == std::string::npos ? path : path.substr(slash + 1));
  if (!read.caller) KitFatalError(std::string(kNotADropFile) + path, host + read.error);
  k.Caller = std::move(*read.caller);
  k.DropForm = nullptr;
  k.DropPath = path;
  k.DropImage.clear();
}

void LoadDropFile() {
  KitState& k = Kit();
  if (const std::optional<std::string> drop = platform::dos::GetEnv(kDropSetting)) {
    LoadBoardDropFile(*drop);
    return;
  }
  if (!platform::dos::FileExists(DropFilePath())) {
    KitFatalError(std::string(kFileNotFound) + UpperCased(k.NodeConfig.DataDirectory()) + NativeDropFileName(),
                  NotFoundOnHost(DropFilePath()));
  }
  const DropFileForm& form = *k.DropForm;
  std::vector<std::uint8_t> image;
  if (form.recordSize != 0) {
    image.resize(form.recordSize);
    ReadRecord(DropFilePath(), image);
  } else {
    image = ReadWhole(DropFilePath(), kMaxDropFileBytes);
  }
  doorkit::Caller caller;
  if (!form.read(image, caller)) KitFatalError(std::string(kNotADropFile) + DropFilePath());
  k.Caller = std::move(caller);
  k.DropImage = std::move(image);
}

KitState& Kit() { return *kitState; }

void KitReset() {
  kitState = std::make_unique<KitState>();
  platform::dos::NodeLockReset();
  platform::dos::UnpinDirectories();
}

bool LocalMode() { return Kit().Caller.LocalMode; }
bool StatusBarOn() { return Kit().Caller.StatusBarOn; }
bool AnsiCaller() { return Kit().TerminalMode == kTerminalAnsi; }

void SetRefusalSink(RefusalSink sink) { refusalSink = std::move(sink); }

void KitFatalError(std::string_view message, std::string_view hostDetail) {
  if (refusalSink) {
    refusalSink(LogText(message), hostDetail);
    platform::dos::Halt(0);
  }
  // The host's reason too, as the sysop's screen has it.
  platform::dos::NoteVisitEnd("refused", hostDetail.empty() ? LogText(message) : LogText(message) + " " + std::string(hostDetail));
  console::ClrScr();
  // The sysop's terminal is put back at the end; the reason stays readable there.
  console::WriteLastWords(kBanner);
  console::WriteLastWords(std::string(kRuleWidth, '-'));
  console::WriteLastWords(message);
  if (!hostDetail.empty()) console::WriteLastWords(hostDetail);
  platform::dos::TurnCallerAway();
  platform::dos::Halt(0);
}

std::string ConfigPath() { return std::string(Kit().SystemDirectory) + ConfigName(); }
std::string LockPath() {
  return Kit().NodeConfig.DataDirectory() + "\\.daytally." + DecimalText(Kit().NodeNumber) + ".lock";
}
std::string DropFilePath() {
  if (!Kit().DropPath.empty()) return Kit().DropPath;
  return Kit().NodeConfig.DataDirectory() + NativeDropFileName();
}
std::string CapturePath() {
  return Kit().NodeConfig.LogDirectory() + "\\KVCAP" + DecimalText(Kit().NodeNumber) + ".CAP";
}

void OpenCaptureFile() {
  KitState& k = Kit();
  if (platform::dos::FileExists(CapturePath())) {
    k.CaptureFile.Append(CapturePath());
  } else {
    k.CaptureFile.Rewrite(CapturePath());
  }
}

void DoorKitInit() {
  VideoInit();
  serial::SerialBaseInit();
  serial::UartDriverInit();
  serial::TickTimerInit();
}

void DoorSessionStart() {
  KitState& k = Kit();
  k.SessionStartTicks = NowTicks();
  CheckArgument();
  CheckSystemDirectory();
  LoadNodeConfig();
  LoadDropFile();
  TakeNode();
  platform::dos::NoteVisitCaller(k.Caller.UserName);
  platform::dos::NoteTimeLeftSource(TimeLeft);
  if (LocalMode()) console::WarnIfUnseen();
  // From here the board's drop file is the session's to write back, however
  // the door is stopped; before, a stop leaves it untouched.
  platform::dos::SetStopHandler(OnStopSignal);
  if (!LocalMode()) {
    // A line that listens opens only when somebody calls: the caller's time
    // runs from then, not from the door's start.
    const std::uint32_t beforePort = NowTicks();
    StartCallerPort();
    std::int64_t waited = static_cast<std::int32_t>(NowTicks() - beforePort);
    if (waited < 0) waited += platform::pc::kTicksPerDay;
    k.SessionStartTicks = static_cast<std::uint32_t>((k.SessionStartTicks + waited) % platform::pc::kTicksPerDay);
  }
  // Once the caller is there: a `listen:` wait that nobody answers leaves the
  // capture file as it was.
  if (k.Caller.CaptureOn) OpenCaptureFile();
  k.TerminalMode = k.Caller.Ansi ? kTerminalAnsi : kTerminalAscii;
  SetUpLocalScreen();
}

void ReopenPort() {
  if (LocalMode()) return;
  if (CallerPortOpen()) CloseCallerPort();
  OpenCallerPortAt(kReopenRings);
  SetCallerLineFormat();
  RaiseCallerLines();
}

void DoorSessionEnd() {
  KitState& k = Kit();
  k.SessionEnding = true;
  if (k.Caller.CaptureOn && k.CaptureFile.IsOpen()) k.CaptureFile.Close();
  k.Caller.TimeAllowedSecs = TimeLeft();
  platform::dos::NoteTimeLeft(k.Caller.TimeAllowedSecs);
  if (k.DropForm && k.DropForm->writeBack) {
    k.DropForm->writeBack(k.Caller, k.DropImage);
    // Written beside the board's copy and renamed over it: a drop file that
    // cannot be written whole leaves the board's as it was.
    platform::dos::RecordFile drop;
    drop.Replace(DropFilePath());
    drop.Write(k.DropImage);
    drop.Close();
  }
  if (!LocalMode() && CallerPortOpen()) {
    DrainCallerOutput(kDrainTicks);
    CloseCallerPort();
  }
}

std::optional<std::int32_t> ParseNumber(std::string_view text) {
  using Limits = std::numeric_limits<std::int32_t>;
  const std::optional<platform::dos::DosNumber> n = platform::dos::ParseDosNumber(text);
  if (!n || n->value < Limits::min() || n->value > Limits::max()) return std::nullopt;
  return static_cast<std::int32_t>(n->value);
}

std::int32_t ParseNumberOrZero(std::string_view text) { return ParseNumber(text).value_or(0); }

std::string DecimalText(std::int64_t n) { return std::to_string(n); }

std::string UpperCased(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::uint32_t NowTicks() { return platform::pc::BiosTickCount(); }

std::int32_t ElapsedSeconds(std::uint32_t start) {
  constexpr std::int32_t kSecondsPerHour = 3600;
  std::int64_t d = static_cast<std::int32_t>(NowTicks() - start);
  // The counter went back to 0 at midnight since `start`: a day's ticks put the
  // difference right, so a caller on line at midnight keeps losing time.
  if (d < 0) d += platform::pc::kTicksPerDay;
  // 18.2 ticks a second: ten times the ticks over 182, truncated toward zero.
  const auto s = static_cast<std::int32_t>(d * 10 / 182);
  if (s >= 0) return s;
  // Past midnight only the minutes and seconds of the difference count.
  return -((-s) % kSecondsPerHour);
}

std::int64_t MicrosUntilElapsed(std::uint32_t start, std::int32_t seconds) {
  if (ElapsedSeconds(start) >= seconds) return 0;
  // The first tick count at which the ticks since `start` make `seconds`.
  const std::int64_t ticks = (std::int64_t{seconds} * 182 + 9) / 10;
  const auto at = static_cast<std::uint32_t>((start + ticks) % platform::pc::kTicksPerDay);
  std::int64_t until = platform::pc::MicrosOfTick(at) - platform::pc::CurrentClock().MicrosOfDay();
  // Far behind is the next day's; just behind, the tick came since the count was read.
  if (until < -platform::pc::kMicrosPerDay / 2) until += platform::pc::kMicrosPerDay;
  return std::max<std::int64_t>(until, 0);
}

std::int32_t TimeLeft() {
  // Worked in 64 bits and held to the record's range: a drop file's time near
  // the 32-bit limit must not wrap to a caller who never runs out.
  using Limits = std::numeric_limits<std::int32_t>;
  const std::int64_t left = std::int64_t{Kit().Caller.TimeAllowedSecs} - ElapsedSeconds(Kit().SessionStartTicks);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(left, Limits::min(), Limits::max()));
}

}  // namespace doorkit
