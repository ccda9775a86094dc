#include "platform/pc/pic8259.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::pc;

class PicTest : public ::testing::Test {
 protected:
  void Unmask(int irq) {
    Pic8259& pic = irq < 8 ? pics.master : pics.slave;
    std::uint16_t port = irq < 8 ? pic::kMasterPort : pic::kSlavePort;
    bus.Out(port + pic::kData, static_cast<std::uint8_t>(pic.Imr() & ~(1 << (irq & 7))));
  }
  void Eoi(std::uint16_t port) { bus.Out(port + pic::kCommand, pic::kNonSpecificEoi); }

  PortBus bus;
  InterruptControllers pics{bus};
};

TEST_F(PicTest, BiosLeavesVectorsAndMasks) {
  EXPECT_EQ(bus.In(pic::kMasterPort + pic::kData), 0xB8);
  EXPECT_EQ(bus.In(pic::kSlavePort + pic::kData), 0xFF);
  EXPECT_EQ(pics.master.VectorFor(4), 0x0C);
  EXPECT_EQ(pics.slave.VectorFor(0), 0x70);
}

TEST_F(PicTest, MaskedRequestWaitsInIrr) {
  pics.SetIrq(4, true);
  EXPECT_EQ(pics.master.Irr(), 0x10);
  EXPECT_FALSE(pics.InterruptPending());
  Unmask(4);
  EXPECT_TRUE(pics.InterruptPending());
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
  EXPECT_EQ(pics.master.Isr(), 0x10);
  EXPECT_EQ(pics.master.Irr(), 0x00);
  EXPECT_FALSE(pics.InterruptPending());
}

TEST_F(PicTest, FixedPriorityAndNesting) {
  Unmask(3);
  Unmask(4);
  pics.SetIrq(4, true);
  pics.SetIrq(3, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0B);
  // IRQ 4 is below IRQ 3 in service; IRQ 1 is above it and nests.
  EXPECT_FALSE(pics.InterruptPending());
  pics.SetIrq(1, true);
  EXPECT_EQ(pics.Acknowledge(), 0x09);
  EXPECT_EQ(pics.master.Isr(), 0x0A);
  Eoi(pic::kMasterPort);  // non-specific: the highest level in service
  EXPECT_EQ(pics.master.Isr(), 0x08);
  EXPECT_FALSE(pics.InterruptPending());
  Eoi(pic::kMasterPort);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
}

TEST_F(PicTest, InputsAreEdgeTriggered) {
  Unmask(4);
  pics.SetIrq(4, true);
  pics.Acknowledge();
  Eoi(pic::kMasterPort);
  EXPECT_FALSE(pics.InterruptPending());  // still high, but no new edge
  pics.SetIrq(4, false);
  pics.SetIrq(4, true);
  EXPECT_TRUE(pics.InterruptPending());
  // A request withdrawn before it is acknowledged is gone.
  pics.SetIrq(4, false);
  EXPECT_FALSE(pics.InterruptPending());
  EXPECT_EQ(pics.master.Irr(), 0x00);
}

TEST_F(PicTest, SlaveCascadesThroughIrq2) {
  pics.SetIrq(11, true);
  EXPECT_FALSE(pics.InterruptPending());
  Unmask(11);
  EXPECT_TRUE(pics.InterruptPending());  // IR2 is open as the BIOS leaves it
  bus.Out(pic::kMasterPort + pic::kData, 0xBC);  // close the cascade
  EXPECT_FALSE(pics.InterruptPending());
  bus.Out(pic::kMasterPort + pic::kData, 0xB8);
  EXPECT_EQ(pics.Acknowledge(), 0x73);
  EXPECT_EQ(pics.master.Isr(), 0x04);
  EXPECT_EQ(pics.slave.Isr(), 0x08);
  // Another slave request waits for the master's end of interrupt as well.
  Unmask(9);
  pics.SetIrq(9, true);
  Eoi(pic::kSlavePort);
  EXPECT_FALSE(pics.InterruptPending());
  Eoi(pic::kMasterPort);
  EXPECT_EQ(pics.Acknowledge(), 0x71);
}

TEST_F(PicTest, Ocw3SelectsIrrOrIsrAndSpecificEoi) {
  Unmask(3);
  Unmask(4);
  pics.SetIrq(3, true);
  pics.SetIrq(4, true);
  pics.Acknowledge();
  EXPECT_EQ(bus.In(pic::kMasterPort), 0x10);  // IRR after initialisation
  bus.Out(pic::kMasterPort, 0x0B);
  EXPECT_EQ(bus.In(pic::kMasterPort), 0x08);  // ISR
  bus.Out(pic::kMasterPort, 0x63);            // specific EOI, level 3
  EXPECT_EQ(bus.In(pic::kMasterPort), 0x00);
  bus.Out(pic::kMasterPort, 0x0A);
  EXPECT_EQ(bus.In(pic::kMasterPort), 0x10);
}

TEST_F(PicTest, AutomaticEoiLeavesNothingInService) {
  for (std::uint8_t v : {std::uint8_t{0x13}, std::uint8_t{0x08}, std::uint8_t{0x03}})
    bus.Out(pic::kMasterPort + (v == 0x13 ? pic::kCommand : pic::kData), v);
  EXPECT_EQ(pics.master.Imr(), 0x00);  // initialisation clears the mask
  pics.SetIrq(5, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0D);
  EXPECT_EQ(pics.master.Isr(), 0x00);
}

}  // namespace
