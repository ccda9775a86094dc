#include "platform/dos/com_wiring.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <array>
#include <memory>
#include <variant>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/door32.h"
#include "platform/dos/process.h"
#include "platform/dos/run_log.h"
#include "platform/dos/settings.h"
#include "platform/host/bind_rights.h"
#include "platform/host/handed_line.h"
#include "platform/host/host_wait.h"
#include "platform/host/line_setting.h"
#include "platform/host/lines.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace platform::dos {
namespace {

// The base addresses and interrupt lines the cards are jumpered to: COM1 and
// COM2 as every PC has them, COM3 and COM4 as an AT's, COM5 to COM8 as the
// multi-port cards put them.
constexpr std::array<ComAddress, host::kLastComPort> kComAddresses = {{
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
}};

// What the host still holds after a stop: a caller who reads takes it at
// once, one who does not is not waited for.
constexpr std::int64_t kDrainAfterStopMicros = 50'000;
// A 16-byte FIFO and the shift register: the most a transmitter still holds.
constexpr int kMostCharactersInTransmitter = 17;
constexpr std::int64_t kKeyFrameMicros = 1'000'000 / 30;
constexpr std::uint8_t kEsc = 0x1B;

std::string SettingName(int comNumber) { return "DOOR_COM" + std::to_string(comNumber); }

// One serial card: silent until the door first touches it, then a 16550A on
// the bus with its line open, or silent for good when the line does not open.
class ComCard final : public pc::PortDevice {
 public:
  ComCard(pc::Machine& machine, int comNumber, std::string value, host::LineSetting setting)
      : machine_(machine), comNumber_(comNumber), value_(std::move(value)), setting_(std::move(setting)) {
    ComAddress at = DefaultComAddress(comNumber_);
    base_ = setting_.base.value_or(at.base);
    irq_ = setting_.irq.value_or(at.irq);
  }

  std::uint16_t Base() const { return base_; }

  std::uint8_t PortRead(std::uint16_t offset) override {
    pc::Uart* uart = Connect();
    return uart ? uart->PortRead(offset) : 0xFF;
  }
  void PortWrite(std::uint16_t offset, std::uint8_t value) override {
    if (pc::Uart* uart = Connect()) uart->PortWrite(offset, value);
  }

  // The end of the door: what the UART still holds goes out at its rate, what
  // the stream still holds within the drain time; then the line is let go.
  // After a stop signal a caller who has stopped reading is not waited for.
  void Finish() {
    if (!line_) return;
    line_->StopReceiving();
    LetTransmitterFinish();
    line_->Finish(StopTaken() ? kDrainAfterStopMicros : kComDrainMicros);
    Remove();
  }

  // Nothing of the visit has gone out: the caller is told it will not come.
  void TellTurnedAway(std::string_view text) {
    if (line_) {
      if (!line_->SentData()) host::SendText(*line_, text);
      return;
    }
    if (tried_ || !host::Handed(setting_)) return;
    tried_ = true;
    host::TellOnHandedLine(setting_, text, kComDrainMicros);
  }

  const host::LineSetting& Setting() const { return setting_; }
  const std::string& Failure() const { return failure_; }

  // Off the bus and the machine; the line is closed (a handed stream stays open).
  void Remove() {
    machine_.bus.Unmap(this);
    if (uart_) {
      machine_.bus.Unmap(uart_);
      std::erase_if(machine_.uarts, [this](const auto& u) { return u.get() == uart_; });
      uart_ = nullptr;
    }
    line_.reset();
  }

 private:
  pc::Uart* Connect() {
    if (tried_) return uart_;
    tried_ = true;
    host::OpenedLine opened = OpenLine();
    if (!opened.line) {
      failure_ = "daytally: " + SettingName(comNumber_) + "=\"" + value_ + "\": " + opened.error;
      console::WriteLastWords(failure_);
      return nullptr;
    }
    line_ = std::move(opened.line);
    // Mapped after the card, so the bus takes the UART's registers from here on.
    uart_ = &machine_.AddUart(base_, irq_, *line_, pc::UartType::k16550A);
    machine_.AdvanceToNow();
    return uart_;
  }

  host::OpenedLine OpenLine() {
    const host::LineOptions options = host::OptionsOf(setting_);
    switch (setting_.kind) {
      case host::LineKind::kStdio:
        return host::OpenStdioLine(options);
      case host::LineKind::kFd:
        return host::OpenFdLine(setting_.fd, options);
      case host::LineKind::kTcp:
        return host::ConnectTcpLine(setting_.host, setting_.port, options);
      case host::LineKind::kListen:
        return WaitForCaller(options);
      case host::LineKind::kDevice:
        return host::OpenDeviceLine(setting_.path, options);
      case host::LineKind::kDoor32:
        break;  // taken to the line it names when the setting is read
    }
    return {nullptr, "no such kind of line"};
  }

  // The sysop sees that the door waits, and may give up with Esc. Nobody has
  // called yet, so nothing of a visit is written however the wait ends: Esc
  // and the sysop's terminal hanging up give up (exit 0), SIGTERM and SIGINT
  // stop the door (128 + the signal), the drop file as the board wrote it.
  host::OpenedLine WaitForCaller(host::LineOptions options) {
    host::Listener listener;
    if (std::string error = listener.Open(setting_.host, setting_.port); !error.empty()) return {nullptr, error};
    // Without a terminal nobody can press Esc: the wait ends with a caller or a stop signal.
    console::WriteLine("Waiting for a caller on " + host::HostPortText(setting_) +
                       (console::SysopTerminal() ? " (Esc gives up)" : " (SIGTERM gives up)"));
    ScopedStopHandler noVisitYet([](int signo) {
      if (signo == SIGHUP) GiveUpWaiting("no caller", 0);
      GiveUpWaiting(StopText(signo), 128 + signo);
    });
    for (;;) {
      host::OpenedLine call = listener.Accept(options);
      if (call.line || !call.error.empty()) return call;
      while (console::KeyPressed()) {
        std::uint8_t key = console::ReadKey();
        if (key == 0) console::ReadKey();  // an extended key's scan code
        if (key == kEsc) GiveUpWaiting("no caller", 0);
      }
      host::IdleWait(kKeyFrameMicros);
    }
  }

  // The run log has no time left to show: the drop file is not written back.
  [[noreturn]] static void GiveUpWaiting(std::string_view how, int code) {
    NoteVisitEnd(how);
    NoteNoCaller();
    NoteTimeLeftSource(nullptr);
    Halt(code);
  }

  void LetTransmitterFinish() {
    pc::Clock& clock = pc::CurrentClock();
    for (int i = 0; i <= kMostCharactersInTransmitter; ++i) {
      machine_.AdvanceToNow();
      if (uart_->PortRead(pc::uart::kLsr) & pc::uart::kLsrTemt) return;
      std::optional<std::int64_t> next = uart_->NextEventMicros();
      if (!next) return;
      clock.Sleep(std::max<std::int64_t>(*next - clock.MonotonicMicros(), 0));
    }
  }

  pc::Machine& machine_;
  int comNumber_;
  std::string value_;
  host::LineSetting setting_;
  std::uint16_t base_;
  std::uint8_t irq_;
  bool tried_ = false;
  std::string failure_;  // what the line that did not open said
  std::unique_ptr<host::StreamLine> line_;
  pc::Uart* uart_ = nullptr;
};

struct WiringState {
  std::vector<std::unique_ptr<ComCard>> cards;
};

WiringState& State() {
  static WiringState state;
  return state;
}

void ComPortsExit() {
  for (auto& card : State().cards) card->Finish();
  State().cards.clear();
}


std::string Hex(std::uint16_t n) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[n % 16]);
    n = static_cast<std::uint16_t>(n / 16);
  } while (n != 0);
  return s;
}

}  // namespace

std::optional<host::LineSetting> ComSetting(int comNumber) {
  std::optional<std::string> value = GetEnv(SettingName(comNumber));
  if (!value) return std::nullopt;
  auto parsed = host::ParseLineSetting(*value);
  auto* s = std::get_if<host::LineSetting>(&parsed);
  if (!s) return std::nullopt;
  if (s->kind == host::LineKind::kDoor32) return LineFromDoor32(*s).line;
  return *s;
}

bool TellOnComCards(std::string_view text, const std::function<bool(const host::LineSetting&)>& first) {
  for (auto& card : State().cards)
    if (first(card->Setting())) card->TellTurnedAway(text);
  return !State().cards.empty();
}

std::optional<std::string> NoCardReason(int comNumber, std::uint16_t base) {
  const std::string com = "COM" + std::to_string(comNumber);
  if (comNumber < host::kFirstComPort || comNumber > host::kLastComPort)
    return "the node configuration puts the caller on " + com + ", and the door's ports are COM1 to COM8 (DOOR_COM1 to DOOR_COM8)";
  const std::string name = SettingName(comNumber);
  const std::optional<std::string> value = GetEnv(name);
  if (!value) {
    std::string others;
    int set = 0;
    for (int n = host::kFirstComPort; n <= host::kLastComPort; ++n)
      if (GetEnv(SettingName(n))) others += (set++ == 0 ? "" : ", ") + SettingName(n);
    return name + " is not set" + (set == 0 ? "" : " (" + others + (set == 1 ? " is)" : " are)")) +
           ", and the node configuration puts the caller on " + com + ": give " + name +
           "=stdio for inetd, xinetd or a socket unit, or " + name + "=listen:0.0.0.0:2323,telnet to wait for a telnet caller";
  }
  // A value that does not parse is refused as a setting before any port is opened.
  if (std::holds_alternative<std::string>(host::ParseLineSetting(*value))) return std::nullopt;
  // Where the card goes, as ComPortsInit puts it.
  const std::optional<host::LineSetting> setting = ComSetting(comNumber);
  if (!setting) {
    // A DOOR32.SYS that gives no line for a reason of its own is a refused setting, which says why.
    if (auto parsed = host::ParseLineSetting(*value); std::holds_alternative<host::LineSetting>(parsed)) {
      const auto& s = std::get<host::LineSetting>(parsed);
      if (s.kind == host::LineKind::kDoor32 && !LineFromDoor32(s).error.empty()) return std::nullopt;
    }
    return name + "=\"" + *value + "\" gives " + com + " no line: its DOOR32.SYS says the caller is local (comm type 0)";
  }
  const std::uint16_t at = setting->base.value_or(DefaultComAddress(comNumber).base);
  const std::uint16_t wanted = base != 0 ? base : DefaultComAddress(comNumber).base;
  if (at == wanted) return std::nullopt;
  const std::string fix = wanted == DefaultComAddress(comNumber).base ? "take base= out of " + name
                                                                      : "add ,base=0x" + Hex(wanted) + " to " + name;
  return name + " puts " + com + "'s card at " + Hex(at) + "h, and the node configuration looks for it at " +
         Hex(wanted) + "h: " + fix;
}

std::optional<std::string> ComLineProblem(int comNumber, std::uint16_t base) {
  if (auto reason = NoCardReason(comNumber, base)) return reason;
  const std::optional<host::LineSetting> setting = ComSetting(comNumber);
  if (setting && setting->kind == host::LineKind::kListen && !host::MayListenOn(setting->port))
    return SettingName(comNumber) + "=\"" + GetEnv(SettingName(comNumber)).value_or("") + "\": port " +
           std::to_string(setting->port) + " is below " + std::to_string(host::UnprivilegedPortStart()) +
           ", which only root or a program with CAP_NET_BIND_SERVICE may listen on, so the port would not open (8906): "
           "listen on a port from " + std::to_string(host::UnprivilegedPortStart()) +
           " up (and let inetd, xinetd, socat or a socket unit take the low port), or give the program the capability";
  if (!setting || setting->kind != host::LineKind::kDevice) return std::nullopt;
  struct stat st {};
  if (::stat(setting->path.c_str(), &st) == 0) return std::nullopt;
  return SettingName(comNumber) + "=\"" + GetEnv(SettingName(comNumber)).value_or("") + "\": " + setting->path + ": " +
         std::strerror(errno);
}

ComAddress DefaultComAddress(int comNumber) {
  return kComAddresses[static_cast<std::size_t>(std::clamp(comNumber, host::kFirstComPort, host::kLastComPort) - 1)];
}

void ComPortsInit() {
  ComPortsReset();
  pc::Machine& machine = pc::CurrentMachine();
  for (int n = host::kFirstComPort; n <= host::kLastComPort; ++n) {
    std::optional<host::LineSetting> setting = ComSetting(n);
    if (!setting) continue;
    auto& card = State().cards.emplace_back(
        std::make_unique<ComCard>(machine, n, GetEnv(SettingName(n)).value_or(""), *setting));
    machine.bus.Map(card->Base(), pc::uart::kRegisterCount, card.get());
  }
  AddExitHandler(ComPortsExit);
}

void ComPortsReset() {
  for (auto& card : State().cards) card->Remove();
  State().cards.clear();
}

std::string LineOpenFailure() {
  for (const auto& card : State().cards)
    if (!card->Failure().empty()) return card->Failure();
  return {};
}

bool ComLineTakesStdio() {
  for (int n = host::kFirstComPort; n <= host::kLastComPort; ++n)
    if (auto s = ComSetting(n); s && s->kind == host::LineKind::kStdio) return true;
  return false;
}

std::optional<std::string> CheckComSetting(std::string_view name, std::string_view value) {
  std::optional<int> n = host::ComSettingNumber(name);
  if (!n) return std::nullopt;
  if (*n < host::kFirstComPort || *n > host::kLastComPort) return "there are settings for COM1 to COM8 only (DOOR_COM1 to DOOR_COM8)";
  auto parsed = host::ParseLineSetting(value);
  if (std::holds_alternative<std::string>(parsed))
    if (std::optional<host::LikelyMeaning> meant = host::LikelyMeant(value))
      return "did you mean " + std::string(name) + "=" + meant->value + "? (" + meant->changes + ")";
  if (auto* error = std::get_if<std::string>(&parsed)) return *error + "; give " + std::string(host::kLineSettingForms);
  const auto& setting = std::get<host::LineSetting>(parsed);
  if (setting.kind == host::LineKind::kDoor32) {
    Door32Line door32 = LineFromDoor32(setting);
    if (door32.noHandle)
      return "a DOOR32.SYS the door can read (" + door32.error + "); a board that gives no handle runs socket doors on "
             "stdin and stdout: give " + std::string(name) + "=stdio";
    if (!door32.error.empty()) return "a DOOR32.SYS the door can read (" + door32.error + ")";
  }
  return std::nullopt;
}

}  // namespace platform::dos
