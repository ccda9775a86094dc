/*
 * Runs the BIOS queries against a machine and a hand-driven clock that the fixture installs as the
 * current ones. The query functions take no machine argument, so they answer for whatever is
 * installed, and a test changes the model or the time through the fixture's own members.
 */
#include "platform/pc/bios.h"

#include <gtest/gtest.h>

#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace {

using namespace platform::pc;

class BiosTest : public ::testing::Test {
 protected:
  BiosTest() {
    previousClock = SetClock(&clock);
    previousMachine = SetMachine(&machine);
  }
  // Reinstates the previous pair before the members are destroyed, so neither current pointer is
  // left on a dead object.
  ~BiosTest() override {
    SetMachine(previousMachine);
    SetClock(previousClock);
  }

  ManualClock clock{{2024, 1, 1, 23, 59, 59, 900000}};
  Machine machine;
  Clock* previousClock = nullptr;
  Machine* previousMachine = nullptr;
};

struct ModelCase {
  MachineModel model;
  std::uint8_t modelByte;
  bool service;
  std::uint8_t tableModel;
  std::uint8_t submodel;
  bool microChannel;
};

TEST_F(BiosTest, IdentifiesEachModel) {
  const ModelCase cases[] = {
      {MachineModel::kPcXt, 0xFE, false, 0, 0, false},
      {MachineModel::kAt, 0xFC, true, 0xFC, 0x01, false},
      {MachineModel::kPs2Model50, 0xFC, true, 0xFC, 0x04, true},
      {MachineModel::kPs2Model80, 0xF8, true, 0xF8, 0x00, true},
  };
  for (const ModelCase& c : cases) {
    machine.bios.SetModel(c.model);
    EXPECT_EQ(BiosModelByte(), c.modelByte);
    // Segment times 16 plus offset: 0xFFFF0 + 0x000E is linear 0xFFFFE, which is also
    // 0xF000:0xFFFE.
    EXPECT_EQ(ReadBiosRom(0xFFFF, 0x000E), c.modelByte);  // the same byte, another segment

    BiosRegisters regs;
    regs.SetAh(bios::kGetSystemConfiguration);
    CallInterrupt15(regs);
    // Carry reports a refusal. Only a model that has the service returns a table at es:bx, so the
    // XT case stops before reading one.
    EXPECT_EQ(regs.carry, !c.service);
    if (!c.service) {
      EXPECT_EQ(regs.Ah(), bios::kUnsupportedFunction);
      continue;
    }
    EXPECT_EQ(regs.Ah(), 0);
    EXPECT_EQ(ReadBiosRom(regs.es, regs.bx + bios::kTableLength), 8);
    EXPECT_EQ(ReadBiosRom(regs.es, regs.bx + bios::kTableModel), c.tableModel);
    EXPECT_EQ(ReadBiosRom(regs.es, regs.bx + bios::kTableSubmodel), c.submodel);
    EXPECT_EQ((ReadBiosRom(regs.es, regs.bx + bios::kTableFeature1) & bios::kFeatureMicroChannel) != 0,
              c.microChannel);
  }
}

TEST_F(BiosTest, AnswersAsAnAtByDefault) {
  EXPECT_EQ(BiosModelByte(), 0xFC);
  EXPECT_EQ(machine.bios.Identity().tableSubmodel, 0x01);
}

TEST_F(BiosTest, RomReadsOutsideItsBytes) {
  EXPECT_EQ(ReadBiosRom(0xB800, 0), 0xFF);  // not the ROM
  EXPECT_EQ(ReadBiosRom(0xF000, 0x0000), 0xFF);
}

TEST_F(BiosTest, OtherServicesAreUnsupported) {
  BiosRegisters regs;
  regs.SetAh(0x88);
  CallInterrupt15(regs);
  EXPECT_TRUE(regs.carry);
}

TEST_F(BiosTest, TickCountFollowsTheTimeOfDayAndWrapsAtMidnight) {
  // The 0.1 s left before midnight is about 1.82 ticks, and partial ticks are dropped, hence two
  // below the day's total.
  EXPECT_EQ(BiosTickCount(), kTicksPerDay - 2);
  clock.Advance(100'000);  // midnight
  EXPECT_EQ(BiosTickCount(), 0u);
  clock.Advance(1'000'000);
  EXPECT_EQ(BiosTickCount(), 18u);
}

}  // namespace
