// A DOOR_* setting that does not parse stops the real door before it touches
// anything: one line naming the setting, exit code 0, the drop file as it was.
#include <gtest/gtest.h>

#include <string>

#include "support/door_run.h"

namespace {

using testsupport::ReadFile;

struct BadSetting {
  const char* name;
  const char* value;
  const char* valid;  // what the line says would be valid
};

constexpr BadSetting kBadSettings[] = {
    {"DOOR_ROWS", "many", "25, 43 or 50"},
    {"DOOR_ROWS", "", "25, 43 or 50"},
};

TEST(SettingsTest, ABadSettingEndsTheDoorBeforeAnythingIsTouched) {
  for (const auto& bad : kBadSettings) {
    SCOPED_TRACE(std::string(bad.name) + "=" + bad.value);
    testsupport::TempDir dir;
    auto board = testsupport::EmptyBoard(dir.path());
    board.captureOn = true;
    ASSERT_EQ(board::WriteBoard(board), "");
    std::string drop = ReadFile(dir / "KVDOOR.1");
    auto run = testsupport::RunDoorOn(dir.path(), "1", std::nullopt, {{bad.name, bad.value}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, std::string("daytally: setting ") + bad.name + "=\"" + bad.value +
                           "\" is not valid: " + bad.valid + "\n");
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
    EXPECT_FALSE(testsupport::Exists(dir / "KVCAP1.CAP"));
  }
}

}  // namespace
