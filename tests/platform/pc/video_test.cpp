/*
 * Exercises the emulated PC video hardware together with the doorkit text writer that draws on it.
 * A reset picks the adapter, BIOS mode and row count. The writer's own initialisation has to come
 * after it, since the segment and retrace setting it works with follow from that choice. Written
 * cells are then checked as character and attribute bytes in segment memory. For the CGA, a
 * recording device laid over the status port on the test machine's bus shows how the writes are
 * timed against the retrace.
 */
#include "platform/pc/video.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "doorkit/video.h"
#include "platform/pc/machine.h"

namespace {

namespace pv = platform::pc::video;
using pv::Adapter;

// Each test gets its own machine, so the status port mapping does not leak.
class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = platform::pc::SetMachine(&machine_); }
  // Video is reset while machine_ is still the current machine; the previous one is put back only
  // afterwards.
  void TearDown() override {
    pv::VideoReset({});
    platform::pc::SetMachine(previous_);
  }
  void Reset(Adapter adapter, std::uint8_t mode) { pv::VideoReset({adapter, mode, 25}); }

  platform::pc::Machine machine_;
  platform::pc::Machine* previous_ = nullptr;
};

// One adapter and mode with the outcome expected from VideoInit; retraceWait is 1 where cell
// writes must wait for the retrace.
struct ClassCase {
  Adapter adapter;
  std::uint8_t mode;
  std::uint16_t segment;
  std::uint8_t retraceWait;
};

TEST_F(VideoTest, VideoInitClassifiesEachAdapterAndMode) {
  const ClassCase cases[] = {
      {Adapter::kVga, 3, 0xB800, 0},       {Adapter::kMcga, 3, 0xB800, 0},
      {Adapter::kEgaColour, 3, 0xB800, 0}, {Adapter::kCga, 3, 0xB800, 1},
      {Adapter::kEgaMono, 7, 0xB000, 0},   {Adapter::kMda, 7, 0xB000, 0},
      {Adapter::kVga, 7, 0xB000, 0},
      // A colour EGA in mode 7 and a monochrome one in mode 3 fail the EGA test
      // and fall to the mode: MDA, then CGA.
      {Adapter::kEgaColour, 7, 0xB000, 0}, {Adapter::kEgaMono, 3, 0xB800, 1},
  };
  for (const auto& c : cases) {
    Reset(c.adapter, c.mode);
    doorkit::VideoInit();
    // A failure names its case as adapter number times 100 plus mode, so a trace ending in 07 is a
    // mode 7 case.
    SCOPED_TRACE(static_cast<int>(c.adapter) * 100 + c.mode);
    EXPECT_EQ(doorkit::VideoSegment(), c.segment);
    EXPECT_EQ(doorkit::RetraceWait(), c.retraceWait);
  }
}

// Registers before and after one INT 10h call. A probe the card does not have must leave them as
// they were, which is how a caller tells the cards apart.
struct ProbeCase {
  Adapter adapter;
  std::uint16_t ax, bx, cx;              // in
  std::uint16_t outAx, outBx, outCx;     // out
};

TEST_F(VideoTest, BiosAnswersOnlyTheProbesItsCardHas) {
  const ProbeCase cases[] = {
      {Adapter::kVga, 0x1C00, 0, 0xFFFF, 0x1C1C, 0x000D, 0xFFFF},
      {Adapter::kMcga, 0x1C00, 0, 0xFFFF, 0x1C00, 0, 0xFFFF},
      {Adapter::kMcga, 0x1200, 0x0032, 0, 0x1212, 0x0032, 0},
      {Adapter::kEgaColour, 0x1200, 0x0032, 0, 0x1200, 0x0032, 0},
      {Adapter::kEgaColour, 0x1200, 0xFF10, 0xFFFF, 0x1200, 0x0003, 0x0009},
      {Adapter::kEgaMono, 0x1200, 0xFF10, 0xFFFF, 0x1200, 0x0103, 0x000B},
      {Adapter::kCga, 0x1200, 0xFF10, 0xFFFF, 0x1200, 0xFF10, 0xFFFF},
      {Adapter::kMda, 0x1C00, 0, 0xFFFF, 0x1C00, 0, 0xFFFF},
  };
  for (const auto& c : cases) {
    // Mode 3 serves for all cards: the answer depends on the adapter, so the monochrome EGA still
    // reports BH = 01.
    Reset(c.adapter, 3);
    pv::Registers r{c.ax, c.bx, c.cx, 0};
    pv::Int10(r);
    SCOPED_TRACE(static_cast<int>(c.adapter));
    EXPECT_EQ(r.ax, c.outAx);
    EXPECT_EQ(r.bx, c.outBx);
    EXPECT_EQ(r.cx, c.outCx);
  }
}

TEST_F(VideoTest, ModeAndCursorServices) {
  Reset(Adapter::kMda, 7);
  pv::Registers mode{0x0F00, 0, 0, 0};
  pv::Int10(mode);
  EXPECT_EQ(mode.al(), 7);
  EXPECT_EQ(mode.ah(), 80);
  EXPECT_EQ(mode.bh(), 0);

  // Bit 5 of CH (20h) switches the cursor off.
  pv::Registers shape{0x0100, 0, 0x2000, 0};
  pv::Int10(shape);
  EXPECT_FALSE(pv::CursorVisible());
  // DH is the row and DL the column, both counted from 0: 1804h is row 24, column 4.
  pv::Registers pos{0x0200, 0, 0, 0x1804};
  pv::Int10(pos);
  EXPECT_EQ(pv::HardwareCursor().row, 0x18);
  EXPECT_EQ(pv::HardwareCursor().col, 4);
  pv::Registers otherPage{0x0200, 0x0100, 0, 0x0000};
  pv::Int10(otherPage);
  EXPECT_EQ(pv::HardwareCursor().row, 0x18) << "only page 0 has a cursor";
  pv::Registers get{0x0300, 0, 0, 0};
  pv::Int10(get);
  EXPECT_EQ(get.dx, 0x1804);
  EXPECT_EQ(get.cx, 0x2000);
}

TEST_F(VideoTest, RowsComeFromTheConfigurationAndSegmentsAreSeparate) {
  for (int rows : {25, 43, 50}) {
    pv::VideoReset({Adapter::kVga, 3, rows});
    EXPECT_EQ(pv::Rows(), rows);
    // A row is 80 cells of two bytes, so 25 rows show 4000 bytes.
    EXPECT_EQ(pv::DisplayedCells().size(), static_cast<std::size_t>(rows * 160));
  }
  pv::VideoReset({Adapter::kVga, 3, 30});
  EXPECT_EQ(pv::Rows(), 25) << "only 25, 43 and 50 rows exist";
  EXPECT_TRUE(pv::SegmentMemory(0xA000).empty());
  EXPECT_EQ(pv::SegmentMemory(0xB800).size(), 0x8000u);
  EXPECT_EQ(pv::SegmentMemory(0xB800)[0], ' ');
  EXPECT_EQ(pv::SegmentMemory(0xB800)[1], 0x07);
}

// Copies the segment's bytes, so that later writes can be compared with the earlier state.
std::vector<std::uint8_t> Snapshot(std::uint16_t segment) {
  auto m = pv::SegmentMemory(segment);
  return {m.begin(), m.end()};
}

TEST_F(VideoTest, WriteCellsRunsOnIntoTheNextRow) {
  Reset(Adapter::kVga, 3);
  doorkit::VideoInit();
  auto before = Snapshot(0xB800);
  // Row and column count from 1: (1 * 80 + 78) * 2 = 316 for 'a', 318 for 'b', and 320 for 'c',
  // the first cell of row 3.
  doorkit::WriteCells("abc", 2, 79, 0x1F);
  auto after = Snapshot(0xB800);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == 316 || i == 318 || i == 320) {
      EXPECT_EQ(after[i], "abc"[(i - 316) / 2]);
      EXPECT_EQ(after[i + 1], 0x1F);
      // The attribute byte at i + 1 is already checked, so the loop steps over it.
      ++i;
    } else {
      EXPECT_EQ(after[i], before[i]) << "offset " << i;
    }
  }
  doorkit::WriteCells("", 1, 1, 0x4E);
  EXPECT_EQ(Snapshot(0xB800), after);
}

TEST_F(VideoTest, WriteCellsInModeSevenGoesToTheMonochromeBuffer) {
  Reset(Adapter::kMda, 7);
  doorkit::VideoInit();
  auto colour = Snapshot(0xB800);
  doorkit::WriteCells("\xFE", 1, 1, 0x70);
  EXPECT_EQ(pv::SegmentMemory(0xB000)[0], 0xFE);
  EXPECT_EQ(pv::SegmentMemory(0xB000)[1], 0x70);
  EXPECT_EQ(Snapshot(0xB800), colour);
  EXPECT_EQ(pv::DisplayedCells()[0], 0xFE);
}

TEST_F(VideoTest, WriteCellsOutsideTheBufferIsDropped) {
  Reset(Adapter::kVga, 3);
  doorkit::VideoInit();
  auto before = Snapshot(0xB800);
  doorkit::WriteCells("x", 0, 1, 0x07);  // wraps to offset FF60h, past the 32 KiB window
  // (254 * 80 + 254) * 2 = 41148, or A0BCh, which also lies past the window's 8000h bytes.
  doorkit::WriteCells("y", 255, 255, 0x07);
  EXPECT_EQ(Snapshot(0xB800), before);
}

// Stands over the status port: answers from a script, or from the model
// underneath, and notes how many cells were written at each read.
class StatusRecorder final : public platform::pc::PortDevice {
 public:
  explicit StatusRecorder(std::deque<std::uint8_t> script = {}) : script_(std::move(script)) {}
  std::uint8_t PortRead(std::uint16_t offset) override {
    std::uint8_t v;
    if (script_.empty()) {
      // Asks the model directly; a read through the bus would come back to this recorder.
      v = pv::StatusPort().PortRead(offset);
    } else {
      v = script_.front();
      script_.pop_front();
    }
    reads.push_back({v, CellsWritten()});
    return v;
  }
  void PortWrite(std::uint16_t, std::uint8_t) override {}
  // Counts the leading cells of row 1 that carry attribute 1Fh, so it works only for text written
  // from column 1 in that attribute, and up to 80 cells.
  static int CellsWritten() {
    auto m = pv::SegmentMemory(0xB800);
    int n = 0;
    while (n < 80 && m[n * 2 + 1] == 0x1F) ++n;
    return n;
  }
  struct Read {
    std::uint8_t status;
    int cellsBefore;
  };
  std::vector<Read> reads;

 private:
  std::deque<std::uint8_t> script_;
};

TEST_F(VideoTest, CgaCellWritesFollowTheStatusPortExactly) {
  Reset(Adapter::kCga, 3);
  doorkit::VideoInit();
  // Cell 1: vertical retrace, written at once. Cell 2: inside a retrace, so
  // wait for it to end, then for the next to begin. Cell 3: during display,
  // written as soon as bit 0 rises.
  StatusRecorder rec({0x09, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
  // The newest mapping wins, so the recorder answers in place of the model's port.
  machine_.bus.Map(pv::kCgaStatusPort, 1, &rec);
  doorkit::WriteCells("abc", 1, 1, 0x1F);
  std::vector<int> before;
  for (const auto& r : rec.reads) before.push_back(r.cellsBefore);
  // Read 0 releases 'a', reads 1 to 5 lead up to 'b', and reads 6 to 9 to 'c'. Each entry is the
  // count before that read, and the ten reads use up the script exactly.
  EXPECT_EQ(before, (std::vector<int>{0, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(StatusRecorder::CellsWritten(), 3);
}

TEST_F(VideoTest, CgaWritesAgainstTheBeamModelLandOnlyInRetraces) {
  Reset(Adapter::kCga, 3);
  doorkit::VideoInit();
  StatusRecorder rec;
  machine_.bus.Map(pv::kCgaStatusPort, 1, &rec);
  std::string text(80, 'x');
  doorkit::WriteCells(text, 1, 1, 0x1F);
  ASSERT_EQ(StatusRecorder::CellsWritten(), 80);
  // The read just before each write saw a retrace; outside vertical retrace,
  // a read during display preceded it since the previous write.
  bool sawDisplay = false;
  int writes = 0;
  for (std::size_t i = 0; i < rec.reads.size(); ++i) {
    const auto& r = rec.reads[i];
    // A higher count means a cell was written since the previous read, so display must be seen
    // anew. This comes before the status check because the current read already belongs to the
    // next cell.
    if (i > 0 && r.cellsBefore > rec.reads[i - 1].cellsBefore) sawDisplay = false;
    if (!(r.status & 0x01)) sawDisplay = true;
    // The last read has no successor to compare with, so the final cell count stands in.
    bool writeFollows = i + 1 == rec.reads.size() ? StatusRecorder::CellsWritten() > r.cellsBefore
                                                  : rec.reads[i + 1].cellsBefore > r.cellsBefore;
    if (!writeFollows) continue;
    ++writes;
    // Bit 3 is vertical retrace and suffices alone; bit 0 by itself counts only after a display
    // read, which proves that the retrace has just begun.
    EXPECT_TRUE((r.status & 0x08) || ((r.status & 0x01) && sawDisplay)) << "read " << i;
  }
  // Two cells written after a single read would count once here and leave the total below 80.
  EXPECT_EQ(writes, 80);
}

TEST_F(VideoTest, OtherAdaptersNeverReadTheStatusPort) {
  for (Adapter a : {Adapter::kVga, Adapter::kMcga, Adapter::kEgaColour}) {
    Reset(a, 3);
    doorkit::VideoInit();
    StatusRecorder rec;
    machine_.bus.Map(pv::kCgaStatusPort, 1, &rec);
    doorkit::WriteCells("abc", 1, 1, 0x1F);
    EXPECT_TRUE(rec.reads.empty());
    // The bus was given a pointer to rec, which is destroyed at the end of each pass.
    machine_.bus.Unmap(&rec);
  }
}

}  // namespace
