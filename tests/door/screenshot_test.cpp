// make screenshot's rendering step: the door's screen as a caller on a socket
// receives it, drawn by ansilove.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/door_run.h"

namespace {

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

TEST(ScreenshotTest, RendersTheCallersScreenAtItsSize) {
  testsupport::TempDir dir;
  testsupport::RunOptions o;
  o.binary = DAYTALLY_SOURCE_DIR "/scripts/screenshot.sh";
  o.args = {DAYTALLY_BUILD_DIR, dir / "screen.png"};
  o.timeoutSeconds = 90;
  auto run = testsupport::Run(o);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string png = testsupport::ReadFile(dir / "screen.png");
  ASSERT_GT(png.size(), 24u);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  // 80 columns of 8 pixels; the sample board's screen is 12 rows of 16.
  EXPECT_EQ(BigEndian32(png, 16), 640u);
  EXPECT_EQ(BigEndian32(png, 20), 12u * 16u);
}

}  // namespace
