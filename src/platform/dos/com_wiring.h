#pragma once
// The PC's serial cards as the DOOR_COM<n> settings ask for them: for each
// setting a 16550A at COM<n>'s address and interrupt line (or the ones the
// setting gives), its line bound to a host stream or serial port. A COM port
// without a setting has no card: nothing answers at its address.
//
// The line is opened when the door first touches the card, that is when the
// kit opens its port: a local session never connects, and a `listen:` line
// waits for its caller only once the door is ready for one. A line that does
// not open leaves the card silent, so the port does not open; the host's
// reason goes to the sysop's screen.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {
struct LineSetting;
}  // namespace platform::host

namespace platform::dos {

// A DOOR_COM<n> setting as the host parses it (platform/host/line_setting.h),
// named here only for the DOS run-time's own sources: above it, the ports
// are known by their numbers alone.
// Where COM1 to COM8 sit on a PC/AT, as the serial driver's port table has them.
struct ComAddress {
  std::uint16_t base;
  std::uint8_t irq;
};
ComAddress DefaultComAddress(int comNumber);

// Puts a card at the address of every COM port that has a setting; at the end
// of the process lets each card's transmitter finish, drains its line and
// closes it (a stream the board handed stays open).
void ComPortsInit();
// Takes every card off the machine and closes its line; tests call it between cases.
void ComPortsReset();

// A word to the caller outside the door's own output, on each card's line
// whose stream `first` says is still to be told: an open line that has been
// sent nothing of the door's, or a handed stream not yet opened. False when
// no card has been put in.
bool TellOnComCards(std::string_view text, const std::function<bool(const host::LineSetting&)>& first);
// COM<n>'s setting as its card takes it (a door32: setting taken to the line
// its DOOR32.SYS names); nullopt when there is none or it does not parse.
std::optional<host::LineSetting> ComSetting(int comNumber);
// How long a card's line may take to drain at the end: as long as the kit
// lets its own output drain (100 ticks).
inline constexpr std::int64_t kComDrainMicros = 5'500'000;

// The line a card's line that did not open said on the sysop's screen
// ("daytally: DOOR_COM1=...: reason"), for the run log; empty when none failed.
std::string LineOpenFailure();

// A DOOR_COM<n> setting puts the caller on stdin and stdout.
bool ComLineTakesStdio();

// Why no card answers for COM<n> where the node configuration looks for it
// (at `base`, 0 for COM<n>'s own address), in the sysop's terms with the
// setting to give: no DOOR_COM<n> setting, a port outside COM1 to COM8, a card
// put at another address, or a DOOR32.SYS of a local caller. nullopt when the
// card is there and its line did not open: that line's own message said why.
std::optional<std::string> NoCardReason(int comNumber, std::uint16_t base);

// NoCardReason, or for a device path that is not there what the host says
// of it: what daytally --check says of the node's line without opening it.
std::optional<std::string> ComLineProblem(int comNumber, std::uint16_t base);

// The settings check for DOOR_COM<n>: what would be valid, when `value` is not.
std::optional<std::string> CheckComSetting(std::string_view name, std::string_view value);

}  // namespace platform::dos
