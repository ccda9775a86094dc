/*
 * Opens, reconfigures and closes serial ports on a simulated PC, then checks what the calls leave
 * in the chip registers, interrupt vectors, controller masks, heap and driver tables. The fixture
 * builds a new rig for each test with one UART at COM1 on IRQ 4; tests that need another port add
 * its chip before the open. A typical test presets registers, opens, changes a setting, closes,
 * and compares the machine with its earlier state. The port tables and the last error live in the
 * driver, outside the fixture, and are read through SerialBase, UartDriver and LastComError.
 * Register spies are attached after the setup calls, so that they record just the step under test.
 */
#include "serial/uart_driver.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>

#include "platform/pc/cpu.h"
#include "platform/dos/process.h"
#include "serial/tick_timer.h"
#include "support/serial_rig.h"

namespace serial {
namespace {

using platform::pc::UartType;
using serial_test::PortSpy;
using serial_test::RigUart;
using serial_test::SerialRig;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kCom2 = 0x2F8;

// Its body never matters. Tests compare its address to tell a restored vector from one that still
// points into the driver.
void SomeoneElsesHandler() {}

class UartDriverTest : public ::testing::Test {
 protected:
  // Vector 0x0C belongs to IRQ 4, since the first controller's lines start at 0x08. It must be
  // planted before any open, because the open saves what it finds there.
  void SetUp() override { platform::pc::SetVector(0x0C, &SomeoneElsesHandler); }

  std::uint8_t Reg(std::uint16_t base, std::uint16_t offset) {
    return rig.machine.bus.In(static_cast<std::uint16_t>(base + offset));
  }
  // While bit 7 of the line control register (offset 3) is set, offsets 0 and 1 reach the divisor
  // latch instead of the data and interrupt enable registers. Tests that preset a speed therefore
  // write 0x80 to offset 3 first and the format last.
  void SetReg(std::uint16_t base, std::uint16_t offset, std::uint8_t v) {
    rig.machine.bus.Out(static_cast<std::uint16_t>(base + offset), v);
  }
  std::size_t OpenPorts() {
    std::size_t n = 0;
    for (ComPort* p : SerialBase().PortTable) n += p != nullptr;
    return n;
  }

  SerialRig rig;
  // Initialised from rig, so it has to stay declared after it.
  RigUart& com1 = rig.AddUart(kCom1, 4);
};

TEST_F(UartDriverTest, OpenHooksTheInterruptAndTakesOverTheLineSettings) {
  SetReg(kCom1, 3, 0x80);  // 2400 bit/s, 7 data bits, even parity, set up before the door ran
  // The divisor is 115200 / speed, so 2400 bit/s needs 48, low byte at offset 0 and high byte at
  // offset 1.
  SetReg(kCom1, 0, 48);
  SetReg(kCom1, 1, 0);
  // 0x1A is 0x02 for 7 data bits plus 0x18 for even parity; with bit 2 clear there is one stop
  // bit. Bit 7 is clear too, which brings the normal registers back.
  SetReg(kCom1, 3, 0x1A);
  SetReg(kCom1, 4, 0x03);  // DTR and RTS already up
  ComPort* port = nullptr;
  Driver().OpenPort(port, 0, 2148, 4096);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(LastComError(), 0);
  EXPECT_EQ(port->Base, kCom1);
  // The port index given to the open counts from 0, but table entries and handler slots count from
  // 1, so the first port opened lands in entry 1.
  EXPECT_EQ(port->TableIndex, 1);
  EXPECT_EQ(port->IsrSlot, 1);
  EXPECT_EQ(SerialBase().PortTable[1], port);
  EXPECT_EQ(platform::pc::GetVector(0x0C), SerialBase().IsrEntry[1]);
  EXPECT_EQ(port->SavedUart.Vector, &SomeoneElsesHandler);
  // A clear mask bit lets the line through; 0x10 is bit 4, for IRQ 4.
  EXPECT_EQ(rig.machine.pics.master.Imr() & 0x10, 0);
  // 0x0D enables the received data (0x01), line status (0x04) and modem status (0x08) interrupts.
  // The transmit interrupt (0x02) stays off while there is nothing to send.
  EXPECT_EQ(Reg(kCom1, 1), 0x0D);
  EXPECT_EQ(Reg(kCom1, 4), 0x0B);  // OUT2 added, DTR and RTS as they were
  EXPECT_EQ(port->Options, DefaultPortOptions);
  EXPECT_EQ(port->Baud, 2400);
  EXPECT_EQ(port->DataBits, 7);
  EXPECT_EQ(port->Parity, 2);
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_EQ(port->NoIerKick, 0);
  EXPECT_EQ(port->XonChar, 0x11);
  EXPECT_EQ(port->XoffChar, 0x13);
  EXPECT_EQ(port->TxIdle, 1);
}

struct OpenFailure {
  const char* name;
  std::uint8_t index;
  std::uint16_t inSize;
  std::uint16_t outSize;
  int grantedBlocks;  // heap allocations that succeed before refusals (-1: all)
  std::uint16_t error;
};

// The memory rows rely on the order in which the open allocates: the record, then the input ring,
// then the output ring. Granting one block, for example, lets the record through and refuses the
// input ring, so the record has to be given back. The size rows sit one outside the limits of 10
// and 65521 that the next test accepts.
TEST_F(UartDriverTest, EveryOpenFailureLeavesNothingBehind) {
  const OpenFailure cases[] = {
      {"input ring too small", 0, 9, 100, -1, 8901},
      {"output ring too large", 0, 100, 65522, -1, 8901},
      {"no memory for the record", 0, 100, 100, 0, 8},
      {"no memory for the input ring", 0, 100, 100, 1, 8},
      {"no memory for the output ring", 0, 100, 100, 2, 8},
      {"nothing answers at COM2", 1, 100, 100, -1, 8906},
      {"a port index outside the tables", 8, 100, 100, -1, 8906},
  };
  for (const OpenFailure& c : cases) {
    rig.machine.heap.RefuseAfter(c.grantedBlocks);
    // Starting from a non-null pointer shows that a failed open clears it; a null start would pass
    // even if the open left it alone.
    ComPort sentinel;
    ComPort* port = &sentinel;  // must come back null
    OpenPort(port, c.index, c.inSize, c.outSize);
    // Lifted before the checks so that the refusal covers this one open and does not reach the
    // next row.
    rig.machine.heap.RefuseAfter(-1);
    EXPECT_EQ(port, nullptr) << c.name;
    EXPECT_EQ(LastComError(), c.error) << c.name;
    EXPECT_EQ(rig.machine.heap.LiveBlocks(), 0u) << c.name;
    EXPECT_EQ(OpenPorts(), 0u) << c.name;
    EXPECT_EQ(platform::pc::GetVector(0x0C), &SomeoneElsesHandler) << c.name;
    EXPECT_EQ(Reg(kCom1, 1), 0) << c.name;
  }
  // Checked once after all rows, since a slot leaked by any of them would still be marked here.
  for (std::uint8_t inUse : SerialBase().IsrSlotInUse) EXPECT_EQ(inUse, 0);
}

TEST_F(UartDriverTest, RingSizesAtTheLimitsAreAccepted) {
  ComPort* port = nullptr;
  OpenPort(port, 0, 10, 65521);
  ASSERT_NE(port, nullptr);
  // InEnd and OutEnd point one past the last byte, so the difference is the full ring size.
  EXPECT_EQ(port->InEnd - port->InBuffer, 10);
  EXPECT_EQ(port->OutEnd - port->OutBuffer, 65521);
  ClosePort(port);
  EXPECT_EQ(rig.machine.heap.LiveBlocks(), 0u);
}

TEST_F(UartDriverTest, AFifthOpenFailsAfterTheUartTestsAndLeavesNoRecord) {
  // An open where nothing answers fails with 8906, so each of the four ports needs a chip before
  // the test can run out of table entries.
  for (std::uint16_t base : {0x2F8, 0x3E8, 0x2E8}) rig.AddUart(base, 3);
  ComPort* ports[5] = {};
  for (std::uint8_t i = 0; i < 4; ++i) {
    OpenPort(ports[i], i, 100, 100);
    ASSERT_NE(ports[i], nullptr) << int{i};
    EXPECT_EQ(ports[i]->TableIndex, i + 1);
    EXPECT_EQ(ports[i]->IsrSlot, i + 1);
  }
  const std::size_t blocks = rig.machine.heap.LiveBlocks();
  // A copy of a live pointer: the failed open must null this variable while the port it pointed to
  // stays open, which the block and port counts below confirm.
  ports[4] = ports[0];
  OpenPort(ports[4], 0, 100, 100);
  EXPECT_EQ(ports[4], nullptr);
  EXPECT_EQ(LastComError(), kComNoPortSlot);
  EXPECT_EQ(rig.machine.heap.LiveBlocks(), blocks);
  EXPECT_EQ(OpenPorts(), 4u);

  // Closing one frees its entry and slot together for the next open.
  ClosePort(ports[1]);
  // Entries 1, 3 and 4 are still taken, so the new port has to get entry 2 and slot 2, the pair
  // just freed.
  OpenPort(ports[4], 1, 100, 100);
  ASSERT_NE(ports[4], nullptr);
  EXPECT_EQ(ports[4]->TableIndex, 2);
  EXPECT_EQ(ports[4]->IsrSlot, 2);
}

TEST_F(UartDriverTest, Com3TakesThePs2AddressesOnAPs2EvenAfterOverrides) {
  rig.AddUart(0x3220, 3);
  rig.machine.bios.SetModel(platform::pc::MachineModel::kPs2Model50);
  // This override would send port 2 to 0x3E8 on IRQ 4. No chip is mapped there, so if it won over
  // the PS/2 address the open would fail.
  SetPortDefaults(2, 0x3E8, 4, 0x0C);
  ComPort* port = nullptr;
  OpenPort(port, 2, 100, 100);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Base, 0x3220);
  EXPECT_EQ(port->Irq, 3);
  EXPECT_EQ(port->Vector, 0x0B);
}

TEST_F(UartDriverTest, IsPs2MachineFollowsTheBios) {
  struct Case {
    platform::pc::MachineModel model;
    bool ps2;
  };
  for (const Case& c : {Case{platform::pc::MachineModel::kPcXt, false},
                        Case{platform::pc::MachineModel::kAt, false},
                        Case{platform::pc::MachineModel::kPs2Model50, true},
                        Case{platform::pc::MachineModel::kPs2Model80, true}}) {
    // The model changes between calls in one process, so an answer remembered from the first call
    // would fail the later rows.
    rig.machine.bios.SetModel(c.model);
    EXPECT_EQ(IsPs2Machine(), c.ps2) << static_cast<int>(c.model);
  }
}

TEST_F(UartDriverTest, PortDefaultsOutsideTheTablesChangeNothing) {
  // A copy, not a reference, so that it keeps the old tables while the live ones may change.
  const UartDriverState before = UartDriver();
  SetPortDefaults(8, 0x1234, 5, 0x0D);
  // IRQ 16 is one past the last line of the two controllers. The call is refused whole, so the
  // zero base and vector must not be stored either.
  SetPortDefaults(0, 0, 16, 0);
  EXPECT_EQ(UartDriver().PortBaseTable, before.PortBaseTable);
  EXPECT_EQ(UartDriver().PortIrqTable, before.PortIrqTable);
  EXPECT_EQ(UartDriver().PortVectorTable, before.PortVectorTable);
  // A zero base means keep the present one: the IRQ changes to 10 while the base stays at COM2's
  // address.
  SetPortDefaults(1, 0, 10, 0);
  EXPECT_EQ(UartDriver().PortIrqTable[1], 10);
  EXPECT_EQ(UartDriver().PortBaseTable[1], kCom2);
}

TEST_F(UartDriverTest, AnIrqOnTheSecondControllerUnmasksTheCascadeAndEndsAtBoth) {
  rig.AddUart(kCom2, 10);
  SetPortDefaults(1, 0, 10, 0x72);
  ComPort* port = nullptr;
  OpenPort(port, 1, 100, 100);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Options & 0x1000, 0x1000);
  EXPECT_EQ(rig.machine.pics.slave.Imr() & 0x04, 0);
  EXPECT_EQ(rig.machine.pics.master.Imr() & 0x04, 0);
  EXPECT_EQ(platform::pc::GetVector(0x72), SerialBase().IsrEntry[1]);
  // Sending one character makes the handler run for real; it disarms the transmit interrupt once
  // the output ring is empty.
  PutChar(port, 'x');
  rig.RunUntil([&] { return port->TxInterruptArmed == 0; });
  EXPECT_EQ(rig.machine.pics.slave.Isr(), 0);
  EXPECT_EQ(rig.machine.pics.master.Isr(), 0);
  ClosePort(port);
  EXPECT_EQ(rig.machine.pics.slave.Imr() & 0x04, 0x04);
}

struct SpeedCase {
  std::int32_t baud;
  std::uint16_t divisor;
  std::int32_t readBack;
};

// The divisor is a whole number, so the speed read back can differ from the one asked for. 115200
// / 56000 is about 2.06, which gives divisor 2 and reads back as 57600, while 110 gives 1047 and
// still reads back as 110.
TEST_F(UartDriverTest, LineSpeedsProgramTheDivisor) {
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  ASSERT_NE(port, nullptr);
  for (const SpeedCase& c : {SpeedCase{110, 1047, 110}, SpeedCase{38400, 3, 38400},
                             SpeedCase{56000, 2, 57600}, SpeedCase{115200, 1, 115200}}) {
    SetLineFormat(port, c.baud, 0, 8, 1);
    EXPECT_EQ(LastComError(), 0) << c.baud;
    EXPECT_EQ(com1.uart->Divisor(), c.divisor) << c.baud;
    EXPECT_EQ(Reg(kCom1, 3), 0x03) << c.baud;
    std::int32_t baud = 0;
    // Start values that differ from the expected results, so an output left unwritten shows up.
    std::uint8_t parity = 9, data = 0, stop = 0;
    GetLineFormat(port, baud, parity, data, stop, true);
    EXPECT_EQ(baud, c.readBack);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stop, 1);
  }
}

TEST_F(UartDriverTest, SetLineFormatWritesTheDivisorUnderDlabThenTheFormat) {
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  PortSpy& spy = rig.Spy(kCom1);
  SetLineFormat(port, 9600, 2, 7, 2);
  const std::vector<PortSpy::Access> writes = [&] {
    std::vector<PortSpy::Access> w;
    for (const auto& a : spy.accesses)
      if (a.write) w.push_back(a);
    return w;
  }();
  // 9600 bit/s gives divisor 12. Bit 7 has to be cleared after the divisor, or offset 0 would go
  // on reaching the latch instead of the data register. The final 0x1E is 7 data bits (0x02), two
  // stop bits (0x04) and even parity (0x18).
  const std::vector<PortSpy::Access> expected = {
      {true, kCom1 + 3, 0x80}, {true, kCom1 + 0, 12}, {true, kCom1 + 1, 0},
      {true, kCom1 + 3, 0x00},  // the format last set, none yet after the open
      {true, kCom1 + 3, 0x1E},
  };
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(port->Baud, 9600);
  EXPECT_EQ(port->LcrShadow, 0x1E);
}

TEST_F(UartDriverTest, RefusedLineSettingsChangeNothing) {
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  SetLineFormat(port, 2400, 0, 8, 1);
  struct Case {
    std::int32_t baud;
    std::uint8_t parity, data, stop;
  };
  // 109 and 115201 lie just outside the accepted speeds. The last row pairs speed 0, valid by
  // itself, with three stop bits, so the format is checked even when the speed is left alone.
  for (const Case& c : {Case{109, 0, 8, 1}, Case{115201, 0, 8, 1}, Case{-2400, 0, 8, 1},
                        Case{9600, 5, 8, 1}, Case{9600, 0, 4, 1}, Case{9600, 0, 9, 1},
                        Case{9600, 0, 8, 0}, Case{9600, 0, 8, 3}, Case{0, 0, 8, 3}}) {
    SetLineFormat(port, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(LastComError(), Reported(kComBadBaud)) << c.baud << " " << int{c.parity} << int{c.data} << int{c.stop};
    // Several rows have a good speed and a bad format. The divisor staying at 48 shows that all
    // arguments are checked before the first register is written.
    EXPECT_EQ(com1.uart->Divisor(), 48);
    EXPECT_EQ(Reg(kCom1, 3), 0x03);
    EXPECT_EQ(port->Baud, 2400);
    EXPECT_EQ(port->DataBits, 8);
  }
}

TEST_F(UartDriverTest, SpeedZeroKeepsTheSpeedAndAZeroDivisorReadsAsTheTop) {
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  SetLineFormat(port, 2400, 0, 8, 1);
  SetLineFormat(port, 0, 1, 7, 2);
  EXPECT_EQ(com1.uart->Divisor(), 48);
  EXPECT_EQ(Reg(kCom1, 3), 0x0E);
  EXPECT_EQ(port->Baud, 2400);

  // Puts a zero divisor straight into the chip, which SetLineFormat cannot produce from its range
  // of speeds. 115200 / 0 has no value, so the read-back needs a fixed answer for it.
  SetReg(kCom1, 3, 0x80);
  SetReg(kCom1, 0, 0);
  SetReg(kCom1, 1, 0);
  SetReg(kCom1, 3, 0x3B);  // space parity
  std::int32_t baud = 0;
  std::uint8_t parity = 0, data = 0, stop = 0;
  // The registers were changed behind the driver, whose own record still says 2400. With true as
  // the last argument the answer comes from the chip.
  GetLineFormat(port, baud, parity, data, stop, true);
  EXPECT_EQ(baud, 115200);
  EXPECT_EQ(parity, 4);
}

// On a PC, OUT2 (0x08) connects the chip's interrupt output to the controller. Dropping it along
// with DTR and RTS would silence the port while it is still open.
TEST_F(UartDriverTest, ModemControlKeepsOut2On) {
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  SetModemControl(port, false, false);
  EXPECT_EQ(Reg(kCom1, 4), 0x08);
  SetModemControl(port, true, true);
  EXPECT_EQ(Reg(kCom1, 4), 0x0B);
  EXPECT_TRUE(com1.line.Dtr());
  EXPECT_TRUE(com1.line.Rts());
  bool dtr = false, rts = false;
  GetModemControl(port, dtr, rts);
  EXPECT_TRUE(dtr);
  EXPECT_TRUE(rts);
}

TEST_F(UartDriverTest, CloseWithTheKitsOptionsKeepsTheLinesAndTheRegisters) {
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  // With these two bits clear, the close neither puts the saved registers back nor drops the
  // lines. The next test closes with the default options and sees both happen.
  ClearOptions(port, 0x0030);
  ASSERT_EQ(port->Options, 0x0047);
  SetLineFormat(port, 9600, 0, 8, 1);
  SetDTR(port, true);
  SetRTS(port, true);
  ClosePort(port);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(LastComError(), 0);
  EXPECT_EQ(platform::pc::GetVector(0x0C), &SomeoneElsesHandler);
  EXPECT_EQ(Reg(kCom1, 4), 0x03);  // OUT2 off, DTR and RTS up
  EXPECT_TRUE(com1.line.Dtr());
  // 9600 bit/s, the speed set while the port was open, stays in the chip.
  EXPECT_EQ(com1.uart->Divisor(), 12);
  EXPECT_EQ(Reg(kCom1, 1), 0);
  EXPECT_EQ(rig.machine.pics.master.Imr() & 0x10, 0x10);
  EXPECT_EQ(rig.machine.heap.LiveBlocks(), 0u);
  EXPECT_EQ(OpenPorts(), 0u);
}

TEST_F(UartDriverTest, CloseWithDefaultOptionsRestoresTheUartThenDropsTheLines) {
  SetReg(kCom1, 3, 0x80);
  SetReg(kCom1, 0, 6);  // 19200
  SetReg(kCom1, 1, 0);
  SetReg(kCom1, 3, 0x03);
  SetReg(kCom1, 2, 0x41);  // FIFOs on, 4-byte trigger
  SetReg(kCom1, 4, 0x03);
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  SetLineFormat(port, 2400, 2, 7, 1);
  PortSpy& spy = rig.Spy(kCom1);
  ClosePort(port);
  EXPECT_EQ(com1.uart->Divisor(), 6);
  EXPECT_EQ(Reg(kCom1, 3), 0x03);
  EXPECT_EQ(Reg(kCom1, 1), 0x00);
  EXPECT_EQ(Reg(kCom1, 2) & 0xC0, 0xC0);
  // The FIFO control register is write-only and reads at its offset return the interrupt
  // identification instead. The open can see that the FIFOs are on, but not the 4-byte trigger, so
  // the close cannot bring that back.
  const std::vector<std::uint8_t> fcr = spy.WritesTo(kCom1 + 2);
  ASSERT_GE(fcr.size(), 2u);
  EXPECT_EQ(fcr[fcr.size() - 2], 0x01);
  EXPECT_EQ(fcr.back(), 0x81);  // back on with the 8-byte trigger
  const std::vector<std::uint8_t> mcr = spy.WritesTo(kCom1 + 4);
  ASSERT_GE(mcr.size(), 2u);
  EXPECT_EQ(mcr[mcr.size() - 2], 0x03);  // the saved value, then 0
  EXPECT_EQ(mcr.back(), 0x00);
  EXPECT_FALSE(com1.line.Dtr());
  EXPECT_EQ(platform::pc::GetVector(0x0C), &SomeoneElsesHandler);
}

TEST_F(UartDriverTest, CloseOfANullPortDoesNothing) {
  // A left-over error that the close must clear even though it has no port to work on.
  LastComError() = 2922;
  ComPort* port = nullptr;
  ClosePort(port);
  EXPECT_EQ(LastComError(), 0);
}

TEST_F(UartDriverTest, ConfiguredOpenSetsOptionsAndLinesOrClosesAgain) {
  ComPort* port = nullptr;
  OpenPortConfigured(port, 0, 19200, 0, 8, 1, 100, 100, 0x0040);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Options, 0x0040);
  EXPECT_EQ(Reg(kCom1, 4), 0x0B);
  EXPECT_EQ(com1.uart->Divisor(), 6);
  ClosePort(port);

  // Speed 100 is below the limit of 110, so the open succeeds and the format step fails. The
  // vector, memory and table entry already taken then have to be undone.
  OpenPortConfigured(port, 0, 100, 0, 8, 1, 100, 100, 0x0077);
  EXPECT_EQ(port, nullptr);
  // A successful close sets LastComError to 0, so the format error must outlast the closing that
  // follows it.
  EXPECT_EQ(LastComError(), Reported(kComBadBaud));
  EXPECT_EQ(platform::pc::GetVector(0x0C), &SomeoneElsesHandler);
  EXPECT_EQ(rig.machine.heap.LiveBlocks(), 0u);
  EXPECT_EQ(OpenPorts(), 0u);
}

TEST_F(UartDriverTest, DetectUartTypeNamesEveryChipAndLeavesFifosOff) {
  const std::uint16_t bases[] = {0x4220, 0x4228, 0x5220, 0x5228};
  const UartType types[] = {UartType::k8250B, UartType::k16450, UartType::k16550,
                            UartType::k16550A};
  // Two enumerations share the name UartType: types says which chip the rig simulates, codes what
  // the driver should answer. The arrays are matched by position.
  const serial::UartType codes[] = {kUart8250B, kUart16450, kUart16550, kUart16550A};
  for (int i = 0; i < 4; ++i) {
    rig.AddUart(bases[i], 3, types[i]);
    EXPECT_EQ(DetectUartType(bases[i], true), codes[i]) << UartTypeNames[codes[i]];
    // Finding a FIFO means turning it on; bits 7-6 reading 0 show that the probe turned it off
    // again.
    EXPECT_EQ(Reg(bases[i], 2) & 0xC0, 0) << UartTypeNames[codes[i]];
  }
  EXPECT_EQ(DetectUartType(0x3000, true), kNoUart);
  EXPECT_EQ(UartTypeNames[DetectUartType(0x3000, true)], "No UART");
}

TEST_F(UartDriverTest, TheHandlerPulsesIerAtItsEndExceptOnAn8250B) {
  struct Case {
    UartType type;
    std::vector<std::uint8_t> ierWrites;
  };
  // The controller reacts to a rising edge. Writing 0 and then 0x0D to the interrupt enable
  // register drops and raises the chip's request, so a cause that came up during the handler gives
  // a new edge.
  for (const Case& c : {Case{UartType::k16550A, {0x00, 0x0D}}, Case{UartType::k8250B, {}}}) {
    SerialRig local;
    RigUart& u = local.AddUart(kCom2, 3, c.type);
    ComPort* port = nullptr;
    OpenPort(port, 1, 100, 100);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->NoIerKick, c.type == UartType::k8250B ? 1 : 0);
    SetLineFormat(port, 9600, 0, 8, 1);
    PortSpy& spy = local.Spy(kCom2);
    u.line.Feed("k");
    local.RunUntil([&] { return CharReady(port); });
    std::uint8_t ch = 0;
    GetChar(port, ch);
    EXPECT_EQ(ch, 'k');
    EXPECT_EQ(spy.WritesTo(kCom2 + 1), c.ierWrites);
  }
}

TEST_F(UartDriverTest, SendBreakHoldsTheLineForOneCharacter) {
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  SetLineFormat(port, 9600, 0, 8, 1);
  SendBreak(port);
  EXPECT_EQ(com1.line.Breaks(), 1);
  EXPECT_FALSE(com1.line.BreakOn());
  EXPECT_EQ(Reg(kCom1, 3), 0x03);
  EXPECT_TRUE(platform::pc::InterruptsEnabled());
}

TEST_F(UartDriverTest, TheExitChainClosesEveryOpenPort) {
  rig.AddUart(kCom2, 3);
  platform::pc::SetVector(0x0B, &SomeoneElsesHandler);
  enum Ending { kNormal, kRunTimeError, kSignal };
  for (Ending ending : {kNormal, kRunTimeError, kSignal}) {
    // The ending before has finished the simulated process, so each pass sets up the process, the
    // serial tables and the driver again before opening ports.
    platform::dos::ProcessReset();
    char prog[] = "daytally";
    char* argv[] = {prog, nullptr};
    platform::dos::ProcessInit(1, argv);
    SerialBaseInit();
    UartDriverInit();
    ComPort* a = nullptr;
    ComPort* b = nullptr;
    OpenPort(a, 0, 100, 100);
    OpenPort(b, 1, 100, 100);
    ASSERT_NE(b, nullptr);
    // No ending gives -1, so a missing ProcessExit fails the comparison below.
    int code = -1;
    try {
      if (ending == kNormal) platform::dos::Halt(0);
      if (ending == kRunTimeError) platform::dos::RunError(100);
      std::raise(SIGTERM);
      // Raising the signal does not leave the block by itself; this call turns it into a
      // ProcessExit with code 128 plus the signal number.
      platform::dos::CheckStopSignal();
    } catch (const platform::dos::ProcessExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, (std::array{0, 100, 128 + SIGTERM}[ending]));
    EXPECT_EQ(platform::pc::GetVector(0x0C), &SomeoneElsesHandler) << ending;
    EXPECT_EQ(platform::pc::GetVector(0x0B), &SomeoneElsesHandler) << ending;
    EXPECT_EQ(rig.machine.heap.LiveBlocks(), 0u) << ending;
    EXPECT_EQ(OpenPorts(), 0u) << ending;
    EXPECT_EQ(Reg(kCom1, 4) & 0x08, 0) << ending;
  }
}

}  // namespace
}  // namespace serial

namespace serial {
namespace {

// Compares function addresses, so a call through Driver() and a direct call run the same code.
TEST_F(UartDriverTest, TheTableAndTheDirectCallsReachTheSameOperations) {
  const PortDriver& d = Driver();
  EXPECT_EQ(d.OpenPort, &OpenPort);
  EXPECT_EQ(d.ReportError, &ReportError);
  EXPECT_EQ(d.SetModemControl, &SetModemControl);
  EXPECT_EQ(d.GetModemStatus, &GetModemStatus);
  EXPECT_EQ(d.GetBufferCounts, &GetBufferCounts);
  EXPECT_EQ(d.SetPortDefaults, &SetPortDefaults);
  EXPECT_EQ(d.OpenPortConfigured, &OpenPortConfigured);
}

// A UART whose FIFO probe answers with IIR bits 7-6 at 01, which no known
// part gives; the driver calls it a 16550.
class OddFifoUart final : public platform::pc::PortDevice {
 public:
  std::uint8_t PortRead(std::uint16_t offset) override {
    if (offset == 7) return scratch_;
    // Any nonzero write to offset 2 makes the next read 0x41, bits 7-6 at 01; before that, or
    // after a zero write, it reads 0x01, as a chip with its FIFOs off would.
    if (offset == 2) return fifoWritten_ ? 0x41 : 0x01;
    return 0;
  }
  void PortWrite(std::uint16_t offset, std::uint8_t value) override {
    if (offset == 7) scratch_ = value;
    if (offset == 2) fifoWritten_ = value != 0;
  }

 private:
  std::uint8_t scratch_ = 0;
  bool fifoWritten_ = false;
};

TEST_F(UartDriverTest, AFifoProbeReadingZeroOneIsA16550) {
  OddFifoUart odd;
  rig.machine.bus.Map(0x5228, 8, &odd);
  EXPECT_EQ(DetectUartType(0x5228, true), kUart16550);
}

}  // namespace
}  // namespace serial
