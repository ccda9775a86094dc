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
    {"DOOR_CONSOLE", "/dev/nonexistent",
     "none, tty or the path of a terminal device (/dev/nonexistent: No such file or directory)"},
    {"DOOR_CONSOLE", "/dev/null", "none, tty or the path of a terminal device (/dev/null: not a terminal)"},
    // The door runs without a controlling terminal here.
    {"DOOR_CONSOLE", "tty", "none, tty or the path of a terminal device (/dev/tty: No such device or address)"},
    {"DOOR_CONSOLE", "", "none, tty or the path of a terminal device"},
    {"DOOR_DRIVE_C", "/nonexistent", "an existing directory (/nonexistent: No such file or directory)"},
    {"DOOR_DRIVE_C", "/dev/null", "an existing directory (/dev/null: Not a directory)"},
    {"DOOR_DRIVE_CD", "/", "DOOR_DRIVE_ followed by one drive letter A to Z, in capitals"},
    {"DOOR_DRIVE_c", "/", "DOOR_DRIVE_ followed by one drive letter A to Z, in capitals"},
    {"DOOR_BOARD", "mystic:/", "enigma:DIR, synchronet:DIR or wwiv:DIR, DIR the board's directory"},
    {"DOOR_BOARD", "/srv/bbs", "enigma:DIR, synchronet:DIR or wwiv:DIR, DIR the board's directory"},
    {"DOOR_BOARD", "wwiv:/nonexistent",
     "enigma:DIR, synchronet:DIR or wwiv:DIR, DIR the board's directory (/nonexistent: No such file or directory)"},
    {"DOOR_BOARD_TZ", "Mars/Olympus",
     "UTC or a time zone named under /usr/share/zoneinfo/, as America/Denver (/usr/share/zoneinfo/Mars/Olympus: no such zone)"},
    {"DOOR_BOARD_TZ", "../../etc/passwd", "UTC or a time zone named under /usr/share/zoneinfo/, as America/Denver"},
    {"DOOR_BOARD_TZ", "/etc/localtime", "UTC or a time zone named under /usr/share/zoneinfo/, as America/Denver"},
    {"DOOR_DROP", "/tmp/USERINFO.DAT", "the path of a DOOR.SYS, DOOR32.SYS, DORINFOn.DEF or CHAIN.TXT (any case)"},
    // A slip in a kind or an option names what was likely meant.
    {"DOOR_COM1", "listen:0.0.0.0:2323;telnet", "did you mean DOOR_COM1=listen:0.0.0.0:2323,telnet? (\";\" for \",\")"},
    {"DOOR_COM1", "stdio,telent", "did you mean DOOR_COM1=stdio,telnet? (\"telent\" for telnet)"},
    {"DOOR_COM2", "lisen::23,UTF-8", "did you mean DOOR_COM2=listen::23,utf8? (\"lisen:\" for listen:, \"UTF-8\" for utf8)"},
    {"DOOR_COM1", "stdio, telnet", "did you mean DOOR_COM1=stdio,telnet? (blanks left out)"},
    {"DOOR_COM1", "stdio,telnet,CP-437", "did you mean DOOR_COM1=stdio,telnet,cp437? (\"CP-437\" for cp437)"},
    // Nothing near enough: the parser's own reason.
    {"DOOR_COM1", "stdio,tn",
     "unknown option \"tn\"; give stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT, a device path or door32:PATH, "
     "optionally followed by ,telnet ,utf8 or ,cp437 ,base=0xHHH ,irq=N"},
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
    EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE.PCB"));
  }
}

// A local session that nobody can see: the door says so once, then runs its
// visit as it would on a screen (here: straight through, no pause).
TEST(SettingsTest, ALocalSessionWithNoTerminalAtAllIsNotedOnce) {
  testsupport::TempDir dir;
  auto board = testsupport::EmptyBoard(dir.path());
  board.settingsLines = {"Files", "1", "Y", "N", "N"};
  board.captureOn = true;
  ASSERT_EQ(board::WriteBoard(board), "");
  testsupport::RunOptions o;
  o.args = {"1"};
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}};
  o.unsetEnv = {"DOOR_CONSOLE"};
  auto run = testsupport::Run(o);
  EXPECT_EQ(run.exitCode, 0);
  const std::string notice =
      "daytally: no terminal for the local session (DOOR_CONSOLE is not set and /dev/tty does not open): "
      "nobody sees the screen or can press a key\n";
  EXPECT_EQ(run.err.substr(0, notice.size()), notice);
  EXPECT_EQ(run.err.find(notice, 1), std::string::npos);
  EXPECT_NE(ReadFile(dir / "KVCAP1.CAP").find("Files"), std::string::npos);

  // Told to draw nothing, the door does not remark on it.
  auto quiet = testsupport::RunDoorOn(dir.path(), "1");
  EXPECT_EQ(quiet.err.find("no terminal"), std::string::npos);
}

}  // namespace
