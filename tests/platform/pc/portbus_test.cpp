#include "platform/pc/portbus.h"

#include <gtest/gtest.h>

#include "platform/pc/uart.h"

#include <vector>

namespace {

using namespace platform::pc;

// Remembers what reached it; reads give back the offset plus a tag.
class Probe final : public PortDevice {
 public:
  explicit Probe(std::uint8_t tag) : tag_(tag) {}
  std::uint8_t PortRead(std::uint16_t offset) override { return static_cast<std::uint8_t>(tag_ + offset); }
  void PortWrite(std::uint16_t offset, std::uint8_t value) override { writes.push_back({offset, value}); }
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;

 private:
  std::uint8_t tag_;
};

TEST(PortBusTest, DispatchesByAddressWithOffsets) {
  PortBus bus;
  Probe a(0x10), b(0x40);
  bus.Map(0x3F8, 8, &a);
  bus.Map(0x2F8, 8, &b);
  EXPECT_EQ(bus.In(0x3F8), 0x10);
  EXPECT_EQ(bus.In(0x3FF), 0x17);
  EXPECT_EQ(bus.In(0x2FD), 0x45);
  bus.Out(0x3FB, 0x83);
  ASSERT_EQ(a.writes.size(), 1u);
  EXPECT_EQ(a.writes[0], (std::pair<std::uint16_t, std::uint8_t>{3, 0x83}));
  EXPECT_TRUE(b.writes.empty());
}

// Both reads: the plain one, and the processor's, which also tells whether
// the read took something.
TEST(PortBusTest, NothingAnswersWithFF) {
  PortBus bus;
  Probe a(0);
  bus.Map(0x3F8, 8, &a);
  for (std::uint16_t port : {0x3F7, 0x400}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(bus.In(port), 0xFF);
    bool consumed = true;
    EXPECT_EQ(bus.In(port, consumed), 0xFF);
    EXPECT_FALSE(consumed);
  }
  bus.Out(0x400, 1);  // goes nowhere
  EXPECT_TRUE(a.writes.empty());
}

TEST(PortBusTest, NewestMappingWinsUntilUnmapped) {
  PortBus bus;
  Probe under(0x10), over(0x80);
  bus.Map(0x3F8, 8, &under);
  bus.Map(0x3F8, 8, &over);
  EXPECT_EQ(bus.In(0x3F8), 0x80);
  bus.Unmap(&over);
  EXPECT_EQ(bus.In(0x3F8), 0x10);
}

// The processor reaches a UART past the list; a device laid over any of its
// registers takes them back until it is unmapped.
TEST(PortBusTest, UartReachedDirectlyOnlyWhereNothingNewerLies) {
  PortBus bus;
  MemoryLine line;
  Uart uart(UartType::k16550A, line);
  Probe under(0), over(0x80);
  bus.Map(0x3F8, 8, &under);
  bus.Map(0x3F8, 8, &uart);
  std::uint16_t offset = 0;
  EXPECT_EQ(bus.UartAt(0x3FD, offset), &uart);
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(bus.UartAt(0x3F7, offset), nullptr);
  EXPECT_EQ(bus.UartAt(0x400, offset), nullptr);
  bus.Map(0x3FF, 1, &over);
  EXPECT_EQ(bus.UartAt(0x3F8, offset), nullptr);
  EXPECT_EQ(bus.In(0x3FF), 0x80);
  bus.Map(0x2F8, 8, &under);  // elsewhere: no matter
  bus.Unmap(&over);
  EXPECT_EQ(bus.UartAt(0x3FF, offset), &uart);
}

}  // namespace
