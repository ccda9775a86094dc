/*
 * Follows interrupt requests from an IRQ line through the two interrupt controllers and the CPU's
 * interrupt flag to a handler in the vector table. Tests move a line by writing to a port, and the
 * handlers append to a shared trace, so the string shows which ran, in what order and how they
 * nested. A handler drops its line and then sends the end-of-interrupt, which leaves the
 * controllers ready for the next request.
 */
#include "platform/pc/cpu.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "platform/dos/process.h"

namespace {

using namespace platform::pc;
using namespace platform::dos;

// Handlers are plain function pointers without captured state, so they report through this global,
// which the fixture clears for each test.
std::string trace;

// A device whose register write raises or drops an IRQ line, standing in for
// a UART so the test controls exactly when a request appears.
class IrqSwitch final : public PortDevice {
 public:
  explicit IrqSwitch(InterruptControllers& pics) : pics_(pics) {}
  std::uint8_t PortRead(std::uint16_t) override { return 0; }
  // The bus passes the offset from the mapped base: a write to 0x304 arrives here as 4 and moves
  // IRQ 4.
  void PortWrite(std::uint16_t irq, std::uint8_t level) override { pics_.SetIrq(irq, level != 0); }

 private:
  InterruptControllers& pics_;
};

constexpr std::uint16_t kSwitchPort = 0x300;

// The port write is itself a point where requests are taken, so with interrupts enabled the
// handler has already run when this returns.
void Raise(int irq) { PortOut(static_cast<std::uint16_t>(kSwitchPort + irq), 1); }
void Drop(int irq) { PortOut(static_cast<std::uint16_t>(kSwitchPort + irq), 0); }

class CpuTest : public ::testing::Test {
 protected:
  CpuTest() {
    ProcessReset();
    trace.clear();
    previousClock = SetClock(&clock);
    previousMachine = SetMachine(&machine);
    machine.bus.Map(kSwitchPort, 16, &irqSwitch);
    // Zero masks unblock all the lines of both controllers; a masked line would never reach its
    // handler.
    PortOut(pic::kMasterPort + pic::kData, 0x00);
    PortOut(pic::kSlavePort + pic::kData, 0x00);
  }
  ~CpuTest() override {
    SetMachine(previousMachine);
    SetClock(previousClock);
  }

  ManualClock clock{{2024, 1, 1, 12, 0, 0, 0}};
  Machine machine;
  IrqSwitch irqSwitch{machine.pics};
  Clock* previousClock = nullptr;
  Machine* previousMachine = nullptr;
};

void Irq4Handler() {
  trace += InterruptsEnabled() ? "4+" : "4";
  Drop(4);
  PortOut(pic::kMasterPort, pic::kNonSpecificEoi);
}

void Irq3Handler() {
  trace += "3";
  Drop(3);
  PortOut(pic::kMasterPort, pic::kNonSpecificEoi);
}

// Raises the higher-priority IRQ 3 and the lower IRQ 5 inside its own service,
// then lets interrupts in: only IRQ 3 nests.
void NestingIrq4Handler() {
  trace += "<4";
  Raise(3);
  Raise(5);
  EnableInterrupts();
  trace += "4>";
  Drop(4);
  PortOut(pic::kMasterPort, pic::kNonSpecificEoi);
}

void Irq5Handler() {
  trace += "5";
  Drop(5);
  PortOut(pic::kMasterPort, pic::kNonSpecificEoi);
}

void Irq10Handler() {
  trace += "10";
  Drop(10);
  PortOut(pic::kSlavePort, pic::kNonSpecificEoi);
  // The slave's request came in through the master's cascade input, so both controllers hold an
  // in-service bit and each needs its own end-of-interrupt.
  PortOut(pic::kMasterPort, pic::kNonSpecificEoi);
}

TEST_F(CpuTest, RequestWaitsForTheInterruptFlag) {
  SetVector(0x0C, Irq4Handler);
  CpuFlags flags = SaveFlagsAndDisable();
  Raise(4);
  PortIn(0x3F8);
  DeliverInterrupts();
  EXPECT_EQ(trace, "");
  RestoreFlags(flags);
  EXPECT_EQ(trace, "4");  // ran with IF clear
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(machine.pics.master.Isr(), 0x00);
}

TEST_F(CpuTest, EachDefinedPointTakesPendingRequests) {
  SetVector(0x0C, Irq4Handler);
  const std::pair<const char*, void (*)()> points[] = {
      {"port in", [] { PortIn(0x3F8); }},
      {"port out", [] { PortOut(0x3F8, 0); }},
      {"enable", [] { EnableInterrupts(); }},
      {"restore", [] { RestoreFlags(kInterruptFlag); }},
      {"tick count", [] { BiosTickCount(); }},
      {"idle wait", [] { DeliverInterrupts(); }},
  };
  for (auto [name, point] : points) {
    trace.clear();
    // Raise would deliver the request at once if interrupts were on, leaving nothing pending for
    // the point under test.
    DisableInterrupts();
    Raise(4);
    EXPECT_EQ(trace, "") << name;
    if (std::string(name) != "enable" && std::string(name) != "restore") {
      machine.cpu.interruptsEnabled = true;  // set IF without passing a defined point
    }
    point();
    EXPECT_EQ(trace, "4") << name;
  }
}

TEST_F(CpuTest, HigherPriorityNestsWhenTheHandlerEnables) {
  SetVector(0x0C, NestingIrq4Handler);
  SetVector(0x0B, Irq3Handler);
  SetVector(0x0D, Irq5Handler);
  Raise(4);
  // IRQ 3 cuts in at EnableInterrupts, between "<4" and "4>". IRQ 5 ranks below IRQ 4 and waits
  // until that one's end-of-interrupt.
  EXPECT_EQ(trace, "<434>5");
}

TEST_F(CpuTest, SlaveRequestReachesItsVector) {
  // The slave's lines start at vector 0x70 with IRQ 8, so IRQ 10 is 0x72.
  SetVector(0x72, Irq10Handler);
  Raise(10);
  EXPECT_EQ(trace, "10");
  EXPECT_EQ(machine.pics.master.Isr(), 0x00);
  EXPECT_EQ(machine.pics.slave.Isr(), 0x00);
}

TEST_F(CpuTest, EmptyVectorEndsTheInterrupt) {
  Raise(11);
  EXPECT_EQ(machine.pics.master.Isr(), 0x00);
  EXPECT_EQ(machine.pics.slave.Isr(), 0x00);
  SetVector(0x0C, Irq4Handler);
  // A cascade bit left in service by IRQ 11 would outrank IRQ 4 and hold it back.
  Raise(4);
  EXPECT_EQ(trace, "4");
}

TEST_F(CpuTest, EachMachineHasItsOwnVectorTable) {
  SetVector(0x0C, Irq4Handler);
  Machine other;
  SetMachine(&other);
  EXPECT_EQ(GetVector(0x0C), nullptr);
  SetMachine(&machine);
  EXPECT_EQ(GetVector(0x0C), Irq4Handler);
}

}  // namespace
