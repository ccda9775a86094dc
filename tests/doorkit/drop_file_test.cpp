#include "doorkit/drop_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "doorkit/records.h"

namespace {

using doorkit::DoorInfoRecord;

// Bytes no field of the Caller explains, everywhere: what the board wrote
// and the door does not read must go back as it came.
std::vector<std::uint8_t> BusyImage() {
  std::vector<std::uint8_t> bytes(DoorInfoRecord::kSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  DoorInfoRecord d;
  std::copy(bytes.begin(), bytes.end(), d.bytes.begin());
  d.SetUserName("ANNA");
  d.SetGraphicsMode("ANS");
  d.bytes[DoorInfoRecord::kFlagS] = 2;
  d.bytes[DoorInfoRecord::kFlagC] = 7;
  d.SetCaptureOn(false);
  return {d.bytes.begin(), d.bytes.end()};
}

TEST(DropFileTest, TheNativeFormIsInTheTableAndReadsItsRecord) {
  const doorkit::DropFileForm* form = doorkit::FindDropFileForm(doorkit::kNativeDropFile);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->fileName(12), "KVDOOR.12");
  EXPECT_EQ(doorkit::FindDropFileForm("DOOR.SYS?"), nullptr);
  const std::vector<std::uint8_t> image = BusyImage();
  doorkit::Caller c;
  ASSERT_TRUE(form->read(image, c));
  EXPECT_EQ(c.UserName, "ANNA");
  EXPECT_TRUE(c.Ansi);
  EXPECT_TRUE(c.FlagS);
  EXPECT_TRUE(c.FlagC);
  EXPECT_FALSE(c.CaptureOn);
  EXPECT_FALSE(form->read(std::span(image).first(DoorInfoRecord::kSize - 1), c));
}

TEST(DropFileTest, WriteBackChangesOnlyTheFieldsTheVisitChanged) {
  const std::vector<std::uint8_t> before = BusyImage();
  std::vector<std::uint8_t> image = before;
  doorkit::Caller c;
  ASSERT_TRUE(doorkit::ReadKvdoor(image, c));
  doorkit::WriteBackKvdoor(c, image);
  EXPECT_EQ(image, before);  // nothing changed, nothing written: the 2 and the 7 stay

  c.TimeAllowedSecs = 1234;
  c.FlagC = false;
  c.CaptureOn = true;
  c.Ansi = false;  // the board's graphics mode is not the kit's to change
  doorkit::WriteBackKvdoor(c, image);
  DoorInfoRecord expected;
  std::copy(before.begin(), before.end(), expected.bytes.begin());
  expected.SetTimeAllowedSecs(1234);
  expected.SetFlagC(false);
  expected.SetCaptureOn(true);
  EXPECT_EQ(image, std::vector<std::uint8_t>(expected.bytes.begin(), expected.bytes.end()));
}

}  // namespace
