/*
 * Draws the two-row status bar through DrawStatus and reads the cells back from the screen. What
 * it shows comes from global state: the caller and node settings in Kit(), the minutes from a
 * clock the test controls, and the free memory from the fixture's machine. SetUp fills both rows
 * with dots, so a cell the bar leaves alone can be told from one it blanked. The variant passed to
 * DrawStatus picks the fields, and the tests that switch to another video adapter must put the
 * colour screen back and run VideoInit again before they end.
 */
#include "doorkit/status.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/session.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "doorkit/video.h"
#include "platform/pc/video.h"
#include "support/kit_screen.h"

namespace {

using testsupport::KitScreen;

// Follows from the colours set in SetUp, background 1 * 16 + foreground 15, and has to change with
// them.
constexpr std::uint8_t kBar = 0x1F;    // white on blue
// The blink bit 80h, plus 1 * 16 for the background, plus the paged foreground 14.
constexpr std::uint8_t kPaged = 0x9E;  // yellow on blue, blinking
constexpr std::uint8_t kBlank = 0x07;  // what the screen held before

// A caller with every field filled, on a clock that stands still.
class StatusTest : public ::testing::Test {
 protected:
  // The clock goes in before NowTicks() is called, so the session starts at the time the clock
  // stands at and no time has been used: 600 seconds show as 10 minutes.
  void SetUp() override {
    platform::pc::SetMachine(&machine_);
    platform::pc::SetClock(&clock_);
    auto& k = doorkit::Kit();
    k.NodeConfig.SetStatusForeground(15);
    k.NodeConfig.SetStatusBackground(1);
    k.NodeConfig.SetPagedForeground(14);
    auto& d = k.Caller;
    d.UserName = "JOHN Q. SYSOPFRIEND";
    d.SecondLine = "SPRINGFIELD, IL";
    d.SecurityLevel = 5;
    // Lower case and one letter too long on purpose: the bar shows "ABC".
    d.ConferenceAccess = "abcd";
    d.UploadAmount = 250.0;
    d.UploadCount = 2;
    // Ends in a half, so the bar must show 1235.
    d.DownloadAmount = 1234.5;
    d.DownloadCount = 17;
    k.SessionStartTicks = doorkit::NowTicks();
    d.TimeAllowedSecs = 600;
    screen_.SetAnsi(false);  // the screen starts with capture on, the rest off
    for (int row = 1; row <= 2; ++row) doorkit::PutText(1, row, std::string(80, '.'), 7, 0);
  }
  // The machine and clock are members whose addresses were given to global state, so both are
  // withdrawn before the fixture goes.
  void TearDown() override {
    platform::pc::SetClock(nullptr);
    platform::pc::SetMachine(nullptr);
  }
  // Columns count from 1, as on the screen, hence the col - 1.
  std::string Cells(int row, int col, int count) { return screen_.Row(row).substr(col - 1, count); }
  std::uint8_t Attr(int row, int col) { return screen_.Attr(row, col); }

  platform::pc::Machine machine_;
  platform::pc::ManualClock clock_{{2024, 6, 15, 10, 0, 0, 0}};
  KitScreen screen_;
};

// Row 1 has fields of 28, 12, 17, 14 and 5 cells with four gaps, 80 in all. Row 2 has 28, 12, 19
// and 19 with only two gaps, since UL and DL touch at columns 61 and 62.
TEST_F(StatusTest, AllDrawsEveryFieldInPlaceAndLeavesTheGaps) {
  doorkit::DrawStatus(doorkit::StatusAll);
  EXPECT_EQ(screen_.Row(1),
            "JOHN Q. SYSOPFRIEND         .SecLvl:[5  ].Left: 10         .Flags:[ascQf-].393kb");
  EXPECT_EQ(screen_.Row(2),
            "SPRINGFIELD, IL             .CnfAxs:[ABC].UL:250(2)          DL:1235(17)        ");
  // The first and last column of each field, so a field drawn one cell too short or too long shows
  // up.
  for (int col : {1, 28, 30, 41, 43, 59, 61, 74, 76, 80}) EXPECT_EQ(Attr(1, col), kBar) << col;
  for (int col : {1, 28, 30, 41, 43, 61, 62, 80}) EXPECT_EQ(Attr(2, col), kBar) << col;
  for (int col : {29, 42, 60, 75}) EXPECT_EQ(Attr(1, col), kBlank) << col;
  for (int col : {29, 42}) EXPECT_EQ(Attr(2, col), kBlank) << col;
}

TEST_F(StatusTest, PaintAndClearFillBothRows) {
  doorkit::DrawStatus(doorkit::StatusPaint);
  doorkit::DrawStatus(doorkit::StatusAll);
  // Without the paint these four gaps would still hold dots, because StatusAll writes only the
  // fields.
  EXPECT_EQ(Cells(1, 29, 1) + Cells(1, 42, 1) + Cells(1, 60, 1) + Cells(1, 75, 1), "    ");
  for (int col = 1; col <= 80; ++col) ASSERT_EQ(Attr(2, col), kBar) << col;
  doorkit::DrawStatus(doorkit::StatusClear);
  for (int row = 1; row <= 2; ++row) {
    EXPECT_EQ(screen_.Row(row), std::string(80, ' '));
    // The clear leaves attribute 0, black on black, not the 07h the rows had at first.
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(Attr(row, col), 0) << row << "," << col;
  }
}

// Only the name on row 1 takes the paged colour; the second line under it and the neighbouring
// field keep the bar's. Drawing the names alone is enough to end the blinking.
TEST_F(StatusTest, PagedNameBlinksUntilTheFlagIsCleared) {
  doorkit::Kit().Caller.SysopPaged = true;
  doorkit::DrawStatus(doorkit::StatusAll);
  EXPECT_EQ(Attr(1, 1), kPaged);
  EXPECT_EQ(Attr(1, 28), kPaged);
  EXPECT_EQ(Attr(2, 1), kBar);
  EXPECT_EQ(Attr(1, 30), kBar);
  doorkit::Kit().Caller.SysopPaged = false;
  doorkit::DrawStatus(doorkit::StatusNames);
  EXPECT_EQ(Attr(1, 1), kBar);
}

// A row of dots with `text` written over it from `col`.
std::string Over(int col, std::string_view text, std::string row = std::string(80, '.')) {
  // Replaces as many characters as it writes, so the row stays 80 long as long as the text fits.
  // Passing the result of one call as `row` of another puts two fields on one row.
  row.replace(static_cast<std::size_t>(col - 1), text.size(), text);
  return row;
}

TEST_F(StatusTest, EachVariantDrawsOnlyItsFields) {
  struct Case {
    std::uint8_t variant;
    std::string row1, row2;
  } cases[] = {
      {doorkit::StatusNames, Over(1, "JOHN Q. SYSOPFRIEND         "), Over(1, "SPRINGFIELD, IL             ")},
      {doorkit::StatusTime, Over(43, "Left: 10         ", Over(76, "393kb")), Over(1, "")},
      {doorkit::StatusFlags, Over(61, "Flags:[ascQf-]"), Over(1, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.variant});
    // Fresh dots for each variant; otherwise fields drawn by the one before would still be there.
    for (int row = 1; row <= 2; ++row) doorkit::PutText(1, row, std::string(80, '.'), 7, 0);
    doorkit::DrawStatus(c.variant);
    EXPECT_EQ(screen_.Row(1), c.row1);
    EXPECT_EQ(screen_.Row(2), c.row2);
  }
}

// With an empty name StatusTime leaves the minutes field untouched but still draws the memory.
// StatusAll draws the minutes all the same.
TEST_F(StatusTest, TimeWithoutAUserNameDrawsOnlyTheMemory) {
  doorkit::Kit().Caller.UserName = "";
  doorkit::DrawStatus(doorkit::StatusTime);
  EXPECT_EQ(Cells(1, 43, 17), std::string(17, '.'));
  EXPECT_EQ(Cells(1, 76, 5), "393kb");
  doorkit::DrawStatus(doorkit::StatusAll);
  EXPECT_EQ(Cells(1, 43, 17), "Left: 10         ");
}

// The division drops the fraction on both sides of zero: 119 seconds show 1, -59 show 0 and -61
// show -1.
TEST_F(StatusTest, MinutesLeftTruncateTowardZero) {
  struct Case {
    std::int32_t seconds;
    const char* shown;
  } cases[] = {{59, "Left: 0          "},  {61, "Left: 1          "},  {119, "Left: 1          "},
               {-61, "Left: -1         "}, {-59, "Left: 0          "}, {6000, "Left: 100        "}};
  for (const Case& c : cases) {
    doorkit::Kit().Caller.TimeAllowedSecs = c.seconds;
    doorkit::DrawStatus(doorkit::StatusTime);
    EXPECT_EQ(Cells(1, 43, 17), c.shown) << c.seconds;
  }
}

TEST_F(StatusTest, MinutesCountTheSessionsTime) {
  clock_.Advance(125'000'000);  // 125 s of 600: 475 s left
  doorkit::DrawStatus(doorkit::StatusTime);
  EXPECT_EQ(Cells(1, 43, 17), "Left: 7          ");
}

// A thousand here is 1000 and not 1024: 655360 bytes show as 655, where 1024 would give 640. The
// fraction is dropped, so 999 bytes show as 0.
TEST_F(StatusTest, FreeMemoryIsInThousandsEndingInColumnEighty) {
  struct Case {
    std::uint32_t freeBytes;
    const char* shown;
  } cases[] = {{999, "  0kb"}, {1000, "  1kb"}, {65'535, " 65kb"}, {655'360, "655kb"}};
  for (const Case& c : cases) {
    machine_.heap.SetBudget(c.freeBytes);
    doorkit::DrawStatus(doorkit::StatusTime);
    EXPECT_EQ(Cells(1, 76, 5), c.shown) << c.freeBytes;
  }
}

TEST_F(StatusTest, LongFieldsAreCut) {
  auto& d = doorkit::Kit().Caller;
  d.UserName = "BARTHOLOMEW MAXIMILIAN ZEPPELINSTEIN";
  d.SecurityLevel = 255;
  d.ConferenceAccess = "xyz-1";
  d.UploadAmount = 123456789012.4;
  d.UploadCount = 12345;
  d.DownloadAmount = -0.4;
  d.DownloadCount = 0;
  doorkit::DrawStatus(doorkit::StatusAll);
  // The name is cut at 28 characters, and the dot after it shows that the gap is untouched.
  EXPECT_EQ(Cells(1, 1, 29), "BARTHOLOMEW MAXIMILIAN ZEPPE.");
  EXPECT_EQ(Cells(1, 30, 12), "SecLvl:[255]");
  EXPECT_EQ(Cells(2, 30, 12), "CnfAxs:[XYZ]");
  EXPECT_EQ(Cells(2, 43, 19), "UL:123456789012(123");  // the closing parenthesis goes first
  // -0.4 rounds to zero and is shown without a minus sign.
  EXPECT_EQ(Cells(2, 62, 19), "DL:0(0)            ");
}

// Half away from zero, as std::round does, over the whole range a drop file
// holds (the field shows 19 characters).
TEST_F(StatusTest, AmountsAreRoundedHalfAwayFromZero) {
  // 0.49999999999999994 is just under a half: adding 0.5 and cutting off the fraction would give 1
  // for it. 1e17 has 18 digits, of which 16 fit after "DL:"; with a minus sign 15 fit.
  const struct {
    double amount;
    const char* shown;
  } cases[] = {
      {2.5, "DL:3(0)"},   {-2.5, "DL:-3(0)"}, {0.49999999999999994, "DL:0(0)"}, {-0.5, "DL:-1(0)"},
      {4503599627370495.5, "DL:4503599627370496"}, {1e17, "DL:1000000000000000"}, {-1e300, "DL:-100000000000000"},
  };
  for (const auto& c : cases) {
    doorkit::Kit().Caller.DownloadAmount = c.amount;
    doorkit::Kit().Caller.DownloadCount = 0;
    doorkit::DrawStatus(doorkit::StatusAll);
    EXPECT_EQ(Cells(2, 62, std::string_view(c.shown).size()), c.shown) << c.amount;
  }
}

// A capital letter means the switch is on. The fixture starts at "ascQf", and turning ANSI, S, C
// and F on and capture off reverses every letter.
TEST_F(StatusTest, FlagLettersFollowTheSwitches) {
  auto& k = doorkit::Kit();
  k.TerminalMode = doorkit::kTerminalAnsi;
  k.Caller.FlagS = true;
  k.Caller.FlagC = true;
  k.Caller.CaptureOn = false;
  k.Caller.FlagF = true;
  doorkit::DrawStatus(doorkit::StatusFlags);
  EXPECT_EQ(Cells(1, 61, 14), "Flags:[ASCqF-]");
}

// The bar goes where the door's own output goes, so a monochrome screen shows it too.
TEST_F(StatusTest, MonochromeScreenShowsTheBarInItsOwnMemory) {
  namespace pv = platform::pc::video;
  pv::VideoReset({pv::Adapter::kMda, pv::kModeMonoText, 25});
  // The kit has to look at the adapter again after the reset, or it would go on writing to the
  // colour screen's memory.
  doorkit::VideoInit();
  doorkit::DrawStatus(doorkit::StatusAll);
  auto mono = pv::SegmentMemory(pv::kMonoSegment);
  // Screen memory holds each character followed by its attribute, so four cells of the name take
  // eight bytes.
  EXPECT_EQ(std::string(mono.begin(), mono.begin() + 8), std::string("J\x1FO\x1FH\x1FN\x1F"));
  // The first cell of colour memory is still a space, so the bar went to one place only.
  EXPECT_EQ(pv::SegmentMemory(pv::kColourSegment)[0], ' ');
  pv::VideoReset({});  // the colour screen the other tests expect
  doorkit::VideoInit();
}

// Unlike the output's cell writer, the bar never waits for a CGA's retrace:
// it is redrawn every second and must stay cheap.
TEST_F(StatusTest, CgaScreenTakesTheBarWithoutWaitingForTheRetrace) {
  namespace pv = platform::pc::video;
  struct ReadCounter final : platform::pc::PortDevice {
    std::uint8_t PortRead(std::uint16_t) override {
      ++reads;
      return 0x09;  // always in vertical retrace, so a waiting writer would not hang
    }
    void PortWrite(std::uint16_t, std::uint8_t) override {}
    int reads = 0;
  } status;
  pv::VideoReset({pv::Adapter::kCga, pv::kModeColourText, 25});
  doorkit::VideoInit();
  // Without the wait switched on, a count of no reads would prove nothing about the bar.
  ASSERT_EQ(doorkit::RetraceWait(), 1);
  // Mapped after VideoInit, so only reads made while the bar is drawn are counted.
  machine_.bus.Map(pv::kCgaStatusPort, 1, &status);
  doorkit::DrawStatus(doorkit::StatusPaint);
  doorkit::DrawStatus(doorkit::StatusAll);
  EXPECT_EQ(status.reads, 0);
  EXPECT_EQ(Cells(1, 1, 4), "JOHN");
  EXPECT_EQ(Attr(1, 1), kBar);
  // The bus holds a pointer to the local `status`, which must be taken out before the test
  // returns.
  machine_.bus.Unmap(&status);
  pv::VideoReset({});
  doorkit::VideoInit();
}

// The width is capped at 50: asking for 200 gives 50 characters, and "x" right-aligned in 51 gets
// 49 spaces. A width of 0 gives an empty string.
TEST(PadTest, AlignsCutsAndCapsTheWidth) {
  EXPECT_EQ(doorkit::PadRight("abc", 5), "abc  ");
  EXPECT_EQ(doorkit::PadRight("abcdef", 3), "abc");
  EXPECT_EQ(doorkit::PadRight("abc", 0), "");
  EXPECT_EQ(doorkit::PadLeft("abc", 5), "  abc");
  EXPECT_EQ(doorkit::PadLeft("abcdef", 3), "abc");  // cut to the first characters, not the last
  EXPECT_EQ(doorkit::PadRight("x", 200).size(), 50u);
  EXPECT_EQ(doorkit::PadLeft("x", 51), std::string(49, ' ') + "x");
}

}  // namespace
