// DOOR_COM<n> values: what each good one asks for, and the reason each bad
// one gives.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/dos/com_wiring.h"
#include "platform/host/line_setting.h"
#include "serial/serial_base.h"
#include "serial/uart_driver.h"

namespace {

using platform::host::LineKind;
using platform::host::LineSetting;

// Applies the setters from left to right to a fresh LineSetting, so a field no setter names keeps
// its default. A case therefore lists only what its value asks for: Make(LineKind::kFd, Fd(3),
// Irq(15)) sets kind, fd and irq and nothing else.
LineSetting Make(LineKind kind, auto&&... fields) {
  LineSetting s;
  s.kind = kind;
  (fields(s), ...);
  return s;
}
// The setters capture by value because Make runs them after the helper has returned; a captured
// reference to the parameter would dangle by then.
auto Fd(int fd) { return [=](LineSetting& s) { s.fd = fd; }; }
auto At(std::string host, std::uint16_t port) {
  return [=](LineSetting& s) { s.host = host, s.port = port; };
}
auto Path(std::string path) { return [=](LineSetting& s) { s.path = path; }; }
auto Telnet() { return [](LineSetting& s) { s.telnet = true; }; }
// Utf8 and Cp437 set separate flags, so a good case uses one at most: the parser refuses a value
// that gives both.
auto Utf8() { return [](LineSetting& s) { s.utf8 = true; }; }
auto Cp437() { return [](LineSetting& s) { s.cp437 = true; }; }
auto Base(std::uint16_t base) { return [=](LineSetting& s) { s.base = base; }; }
auto Irq(std::uint8_t irq) { return [=](LineSetting& s) { s.irq = irq; }; }

TEST(LineSettingTest, GoodValues) {
  const struct {
    const char* value;
    LineSetting expected;
  } cases[] = {
      {"stdio", Make(LineKind::kStdio)},
      {"fd:0", Make(LineKind::kFd, Fd(0))},
      {"fd:17", Make(LineKind::kFd, Fd(17))},
      {"tcp:bbs.example.org:23", Make(LineKind::kTcp, At("bbs.example.org", 23))},
      {"tcp:2323", Make(LineKind::kTcp, At("127.0.0.1", 2323))},
      {"tcp::2323", Make(LineKind::kTcp, At("127.0.0.1", 2323))},
      {"listen:0.0.0.0:23", Make(LineKind::kListen, At("0.0.0.0", 23))},
      {"listen:[::1]:65535", Make(LineKind::kListen, At("::1", 65535))},
      {"listen::2323,telnet,utf8", Make(LineKind::kListen, At("127.0.0.1", 2323), Telnet(), Utf8())},
      {"stdio,telnet,cp437", Make(LineKind::kStdio, Telnet(), Cp437())},
      {"/dev/ttyS0", Make(LineKind::kDevice, Path("/dev/ttyS0"))},
      {"/dev/ttyUSB0,base=0x2F8,irq=3", Make(LineKind::kDevice, Path("/dev/ttyUSB0"), Base(0x2F8), Irq(3))},
      {"fd:3,irq=15,base=0X3e8", Make(LineKind::kFd, Fd(3), Irq(15), Base(0x3E8))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto parsed = platform::host::ParseLineSetting(c.value);
    // Ends the test on a refused value, since the std::get below would throw. The reason is
    // fetched only when the assertion fails, so a good value never reaches that std::get.
    ASSERT_TRUE(std::holds_alternative<LineSetting>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<LineSetting>(parsed), c.expected);
  }
}

// Reasons are compared word for word, so a reworded message must be changed here too. "base=3F8"
// fails for its missing prefix, but "base=0x" has one and fails on the range instead. The two
// character set options clash in either order.
TEST(LineSettingTest, BadValuesSayWhatIsWrong) {
  const struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {"", "no line given"},
      {"serial", "\"serial\" is no kind of line"},
      {"ttyS0", "\"ttyS0\" is no kind of line"},
      {"fd:", "fd: takes a descriptor number"},
      {"fd:-1", "fd: takes a descriptor number"},
      {"fd:3x", "fd: takes a descriptor number"},
      {"tcp:localhost", "the port must be a number from 1 to 65535"},
      {"tcp:localhost:0", "the port must be a number from 1 to 65535"},
      {"listen::65536", "the port must be a number from 1 to 65535"},
      {"listen:::1:23", "an IPv6 address goes in brackets"},
      {"listen:[::1:23", "an IPv6 address needs its closing ]"},
      {"listen:[::1]", "a port must follow the address"},
      {"tcp:[[x]:2", "an IPv6 address goes in one pair of brackets"},
      {"stdio,", "unknown option \"\""},
      {"stdio,Telnet", "unknown option \"Telnet\""},
      {"stdio,base=3F8", "base= takes a hexadecimal address such as 0x3F8"},
      {"stdio,base=0x", "base= takes an address from 0x1 to 0xFFF8"},
      {"stdio,base=0x10000", "base= takes an address from 0x1 to 0xFFF8"},
      {"stdio,irq=0", "irq= takes an interrupt line from 1 to 15"},
      {"stdio,irq=16", "irq= takes an interrupt line from 1 to 15"},
      {"stdio,telnet,utf8,cp437", "utf8 and cp437 ask for different character sets: give one"},
      {"stdio,cp437,utf8", "utf8 and cp437 ask for different character sets: give one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto parsed = platform::host::ParseLineSetting(c.value);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), c.reason);
  }
}

// No value back means no complaint. A name that merely begins with DOOR_COM, such as DOOR_COMMENT,
// is left alone whatever its value.
TEST(LineSettingTest, OnlyDoorComOneToEightAreChecked) {
  EXPECT_EQ(platform::dos::CheckComSetting("DOOR_COM1", "stdio"), std::nullopt);
  EXPECT_EQ(platform::dos::CheckComSetting("DOOR_COMMENT", "anything"), std::nullopt);
  EXPECT_NE(platform::dos::CheckComSetting("DOOR_COM8", "bogus"), std::nullopt);
  // "stdio" is a good value, so the complaint can come only from the number. DOOR_COM10 shows that
  // the whole number counts, not just its first digit.
  for (const char* name : {"DOOR_COM0", "DOOR_COM9", "DOOR_COM10"})
    EXPECT_EQ(platform::dos::CheckComSetting(name, "stdio"),
              "there are settings for COM1 to COM8 only (DOOR_COM1 to DOOR_COM8)")
        << name;
}

// The cards sit where the driver looks for them on the machine the door runs on, an AT.
TEST(LineSettingTest, CardsSitWhereTheDriverLooks) {
  // The driver is set up first, as the test compares against the tables it holds afterwards.
  serial::SerialBaseInit();
  serial::UartDriverInit();
  const auto& table = serial::UartDriver();
  for (int n = platform::host::kFirstComPort; n <= platform::host::kLastComPort; ++n) {
    SCOPED_TRACE(n);
    // Ports count from 1 and the tables from 0, so COM1 is checked against entry 0. A first port
    // below 1 would wrap to a huge index in the cast.
    EXPECT_EQ(platform::dos::DefaultComAddress(n).base, table.PortBaseTable[static_cast<std::size_t>(n - 1)]);
    EXPECT_EQ(platform::dos::DefaultComAddress(n).irq, table.PortIrqTable[static_cast<std::size_t>(n - 1)]);
  }
}

}  // namespace
