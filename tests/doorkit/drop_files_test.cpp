// The caller from the text drop files ENiGMA½ and WWIV really wrote
// (tests/data/boards/*/drop, see PROVENANCE.md there), and from those files
// changed the ways boards and broken files differ.
#include "doorkit/drop_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "support/door_run.h"

namespace {

using doorkit::Caller;
using doorkit::CommKind;
using doorkit::DropForm;

std::string DataFile(const std::string& path) {
  return testsupport::ReadFile(std::string(DAYTALLY_SOURCE_DIR) + "/tests/data/boards/" + path);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

doorkit::DropRead Read(const std::string& bytes, const std::string& name) {
  return doorkit::ReadDropFile(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), name);
}

// What the forms fill, in the order of Caller's fields.
struct Expected {
  std::string userName, realName, secondLine;
  std::int32_t securityLevel, timeAllowedSecs;
  bool ansi, localMode;
  std::int32_t baudRate;
  int comPort;
  CommKind comm;
  int commHandle, node;
  std::int32_t uploadCount, downloadCount;
  double uploadAmount, downloadAmount;
};

auto Fields(const Expected& e) {
  return std::tuple(e.userName, e.realName, e.secondLine, e.securityLevel, e.timeAllowedSecs, e.ansi, e.localMode,
                    e.baudRate, e.comPort, static_cast<int>(e.comm), e.commHandle, e.node, e.uploadCount,
                    e.downloadCount, e.uploadAmount, e.downloadAmount);
}

auto Fields(const Caller& c) {
  return Fields(Expected{c.UserName, c.RealName, c.SecondLine, c.SecurityLevel, c.TimeAllowedSecs, c.Ansi,
                         c.LocalMode, c.BaudRate, c.ComPort, c.Comm, c.CommHandle, c.Node, c.UploadCount,
                         c.DownloadCount, c.UploadAmount, c.DownloadAmount});
}

struct BoardCase {
  std::string path;
  Expected caller;
};

const std::vector<BoardCase>& BoardCases() {
  static const std::vector<BoardCase> cases = {
      // ENiGMA½: COM1: at 57600 and GR on a pty, 15360 s and 546 minutes whatever the caller has.
      {"enigma/drop/node1-DOOR/DOOR.SYS",
       {"DTSysop", "Dana Tally", "Ogden, UT", 100, 15360, true, false, 57600, 1, CommKind::kSerial, -1, 1, 0, 0, 0,
        0}},
      {"enigma/drop/node2-DOOR/DOOR.SYS",
       {"j0rg", "J\x94rg M\x81ller", "Z\x81rich, CH", 30, 15360, true, false, 57600, 1, CommKind::kSerial, -1, 2, 0,
        0, 6, 0}},
      {"enigma/drop/kit-node1-DOOR32/door32.sys",
       {"Kit Carson", "Kit Q. Carson", "", 30, 546 * 60, true, false, 115200, 0, CommKind::kSocket, -1, 1, 0, 0, 0,
        0}},
      {"enigma/drop/node2-DOOR32/door32.sys",
       {"j0rg", "J\x94rg M\x81ller", "", 30, 546 * 60, true, false, 115200, 0, CommKind::kSocket, -1, 2, 0, 0, 0,
        0}},
      // Lines 7 and 8 are both "Kit": the name up to its first space, once.
      {"enigma/drop/kit-node1-DORINFO/DORINFO1.DEF",
       {"Kit", "", "Taos, NM", 30, 546 * 60, true, false, 57600, 1, CommKind::kSerial, -1, 1, 0, 0, 0, 0}},
      {"enigma/drop/node2-DORINFO/DORINFO2.DEF",
       {"j0rg", "", "Z\x81rich, CH", 30, 546 * 60, true, false, 57600, 1, CommKind::kSerial, -1, 2, 0, 0, 0, 0}},
      // WWIV: LF only, COM1 without its colon on telnet, 8 minutes left.
      {"wwiv/drop/stdio/door.sys",
       {"KIT CARSON", "Kit Carson", "Taos, NM", 10, 480, false, false, 38400, 1, CommKind::kSerial, -1, 1, 0, 0, 0,
        0}},
      // Comm type 0 with the telnet socket on line 2, and 480 on line 9 being seconds.
      {"wwiv/drop/stdio/door32.sys",
       {"KIT CARSON", "Kit Carson", "", 10, 480, false, false, 38400, 0, CommKind::kLocal, 4, 1, 0, 0, 0, 0}},
      {"wwiv/drop/stdio/dorinfo1.def",
       {"KIT CARSON", "", "Taos, NM", 10, 480, false, false, 38400, 1, CommKind::kSerial, -1, 1, 0, 0, 0, 0}},
      {"wwiv/drop/stdio/chain.txt",
       {"KIT CARSON", "Kit Carson", "", 10, 590, false, false, 38400, 1, CommKind::kSerial, -1, 0, 0, 0, 0, 0}},
  };
  return cases;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

TEST(DropFilesTest, BoardsFilesGiveTheCaller) {
  for (const BoardCase& c : BoardCases()) {
    SCOPED_TRACE(c.path);
    const std::string bytes = DataFile(c.path);
    const std::string lf = Replaced(bytes, "\r\n", "\n");
    // Whichever line ends the board used, with or without the last.
    for (const std::string& variant : {bytes, lf, Replaced(lf, "\n", "\r\n"), lf.substr(0, lf.size() - 1),
                                       Replaced(lf, "\n", "\r")}) {
      const doorkit::DropRead got = Read(variant, BaseName(c.path));
      ASSERT_TRUE(got.caller) << got.error;
      EXPECT_EQ(Fields(*got.caller), Fields(c.caller));
    }
  }
}

TEST(DropFilesTest, TheNameSaysTheForm) {
  struct NameCase {
    std::string name;
    std::optional<DropForm> form;
    int node;
  };
  const NameCase cases[] = {
      {"door32.sys", DropForm::kDoor32Sys, 0},
      {"DOOR.SYS", DropForm::kDoorSys, 0},
      {"/srv/bbs/drop/node1/Door.Sys", DropForm::kDoorSys, 0},
      {"chain.txt", DropForm::kChainTxt, 0},
      {"dorinfo1.def", DropForm::kDorInfo, 1},
      {"DORINFO9.DEF", DropForm::kDorInfo, 9},
      {"DORINFO0.DEF", DropForm::kDorInfo, 10},    // ENiGMA's node 10
      {"DORINFOa.DEF", DropForm::kDorInfo, 0},     // ENiGMA's node 11 or Synchronet's node 10
      {"DORINFOF.DEF", DropForm::kDorInfo, 0},
      {"DORINFOG.DEF", DropForm::kDorInfo, 17},    // only ENiGMA goes past F
      {"dorinfo10.def", DropForm::kDorInfo, 16},   // only Synchronet writes two digits
      {"DORINFOFF.DEF", DropForm::kDorInfo, 255},
      {"DORINFO.DEF", std::nullopt, 0},
      {"DORINFO123.DEF", std::nullopt, 0},
      {"DORINFO!.DEF", std::nullopt, 0},
      {"DORINFO1.DEF.bak", std::nullopt, 0},
      {"KVDOOR.1", std::nullopt, 0},
      {"DOOR.SYS/", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<doorkit::DropFileName> got = doorkit::DropFileFromName(c.name);
    ASSERT_EQ(got.has_value(), c.form.has_value());
    if (!got) continue;
    EXPECT_EQ(got->form, *c.form);
    EXPECT_EQ(got->node, c.node);
  }
}

// A board's file with its line `n` (counted from 1) put in place of what the board wrote, or the file
// cut before that line when `text` is null.
std::string WithLine(const std::string& path, std::size_t n, const char* text) {
  std::vector<std::string> lines;
  const std::string lf = Replaced(DataFile(path), "\r\n", "\n");
  for (std::size_t from = 0; from < lf.size();) {
    const std::size_t end = std::min(lf.find('\n', from), lf.size());
    lines.push_back(lf.substr(from, end - from));
    from = end + 1;
  }
  if (text)
    lines.at(n - 1) = text;
  else
    lines.resize(n - 1);
  std::string joined;
  for (const std::string& l : lines) joined += l + "\r\n";
  return joined;
}

TEST(DropFilesTest, ALineThatIsNotWhatItsFormSaysIsNamed) {
  const std::string huge(70000, 'A');
  struct ErrorCase {
    std::string path;
    std::size_t line;
    const char* text;  // null: the file ends before the line
    std::string error;
  };
  const ErrorCase cases[] = {
      {"enigma/drop/node1-DOOR/DOOR.SYS", 18, "15360s",
       "line 18 of DOOR.SYS: time left in seconds expected, found \"15360s\""},
      {"enigma/drop/node1-DOOR/DOOR.SYS", 18, nullptr,
       "line 18 of DOOR.SYS: time left in seconds expected, found the end of the file"},
      {"enigma/drop/node1-DOOR/DOOR.SYS", 15, "99999999999",
       "line 15 of DOOR.SYS: the security level expected, found \"99999999999\""},
      {"enigma/drop/node1-DOOR/DOOR.SYS", 15, "-5", "line 15 of DOOR.SYS: the security level expected, found \"-5\""},
      {"enigma/drop/node1-DOOR/DOOR.SYS", 10, huge.c_str(),
       "line 10 of DOOR.SYS: the caller's name expected, found \"" + huge.substr(0, 40) + "...\" (70000 characters)"},
      {"enigma/drop/node1-DOOR/DOOR.SYS", 1, "LOCAL",
       "line 1 of DOOR.SYS: the caller's port (COM0: for a local caller, COM1: and on) expected, found \"LOCAL\""},
      {"enigma/drop/node1-DOOR/DOOR.SYS", 20, "\x94", "line 20 of DOOR.SYS: the graphics mode (GR, NG or 7E) expected, found \"\\x94\""},
      {"wwiv/drop/stdio/door.sys", 49, "lots",
       "line 49 of door.sys: kilobytes downloaded expected, found \"lots\""},
      {"wwiv/drop/stdio/door32.sys", 1, "3",
       "line 1 of door32.sys: the comm type (0 local, 1 serial, 2 telnet) expected, found \"3\""},
      {"wwiv/drop/stdio/door32.sys", 2, "-2",
       "line 2 of door32.sys: the comm handle (a descriptor, or -1 for none) expected, found \"-2\""},
      {"wwiv/drop/stdio/door32.sys", 11, nullptr,
       "line 11 of door32.sys: the node number expected, found the end of the file"},
      {"wwiv/drop/stdio/door32.sys", 9, "", "line 9 of door32.sys: time left in minutes expected, found an empty line"},
      {"wwiv/drop/stdio/dorinfo1.def", 7, "  ",
       "line 7 of dorinfo1.def: the caller's first name expected, found an empty line"},
      {"wwiv/drop/stdio/dorinfo1.def", 5, "FAST",
       "line 5 of dorinfo1.def: the line's speed (as 38400 BAUD,N,8,1) expected, found \"FAST\""},
      {"wwiv/drop/stdio/dorinfo1.def", 12, nullptr,
       "line 12 of dorinfo1.def: time left in minutes expected, found the end of the file"},
      {"wwiv/drop/stdio/chain.txt", 16, "590.0x",
       "line 16 of chain.txt: time left in seconds expected, found \"590.0x\""},
      {"wwiv/drop/stdio/chain.txt", 15, "2",
       "line 15 of chain.txt: 1 for a caller on a line or 0 for a local one expected, found \"2\""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.path + " line " + std::to_string(c.line));
    const doorkit::DropRead got = Read(WithLine(c.path, c.line, c.text), BaseName(c.path));
    EXPECT_FALSE(got.caller);
    EXPECT_EQ(got.error, c.error);
  }
  EXPECT_EQ(Read("", "DOOR.SYS").error,
            "line 1 of DOOR.SYS: the caller's port (COM0: for a local caller, COM1: and on) expected, found the end of "
            "the file");
  EXPECT_EQ(Read("x", "KVDOOR.1").error,
            "KVDOOR.1: not a drop file the door reads (DOOR.SYS, DOOR32.SYS, DORINFOn.DEF or CHAIN.TXT)");
}

TEST(DropFilesTest, DoorSysShortFormAndItsPadding) {
  // The 31-line form names the caller once, on line 10, and gives no kilobytes.
  const std::string shortForm = WithLine("wwiv/drop/stdio/door.sys", 32, nullptr);
  std::string padded = shortForm;  // Synchronet's GAP form: 21 empty lines after the 31
  for (int i = 0; i < 21; ++i) padded += "\r\n";
  for (const std::string& bytes : {shortForm, padded}) {
    const doorkit::DropRead got = Read(bytes, "DOOR.SYS");
    ASSERT_TRUE(got.caller) << got.error;
    EXPECT_EQ(got.caller->UserName, "Kit Carson");
    EXPECT_EQ(got.caller->RealName, "Kit Carson");
    EXPECT_EQ(got.caller->UploadAmount, 0);
  }
  // A line no field is read from may be anything, however long.
  const std::string huge(70000, '7');
  const doorkit::DropRead got = Read(WithLine("wwiv/drop/stdio/door.sys", 23, huge.c_str()), "DOOR.SYS");
  ASSERT_TRUE(got.caller) << got.error;
  EXPECT_EQ(got.caller->UserName, "KIT CARSON");
}

TEST(DropFilesTest, LocalCallers) {
  struct LocalCase {
    std::string path;
    std::size_t line;
    const char* text;
    bool local;
    CommKind comm;
  };
  const LocalCase cases[] = {
      {"enigma/drop/node1-DOOR/DOOR.SYS", 1, "COM0:", true, CommKind::kLocal},
      {"wwiv/drop/stdio/dorinfo1.def", 4, "COM0", true, CommKind::kLocal},
      {"wwiv/drop/stdio/chain.txt", 15, "0", true, CommKind::kLocal},
      // Comm type 0 is a local session only where the handle is no descriptor.
      {"wwiv/drop/stdio/door32.sys", 2, "0", true, CommKind::kLocal},
      {"wwiv/drop/stdio/door32.sys", 2, "-1", true, CommKind::kLocal},
      {"enigma/drop/node2-DOOR32/door32.sys", 1, "1", false, CommKind::kSerial},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.path + " line " + std::to_string(c.line) + " " + c.text);
    const doorkit::DropRead got = Read(WithLine(c.path, c.line, c.text), BaseName(c.path));
    ASSERT_TRUE(got.caller) << got.error;
    EXPECT_EQ(got.caller->LocalMode, c.local);
    EXPECT_EQ(got.caller->Comm, c.comm);
  }
}

// Only WWIV writes seconds on DOOR32.SYS's line for minutes; another board's 480 is 8 hours.
TEST(DropFilesTest, Door32TimeLeftIsMinutesButForWwiv) {
  const doorkit::DropRead got = Read(WithLine("wwiv/drop/stdio/door32.sys", 4, "Other BBS 1.0"), "DOOR32.SYS");
  ASSERT_TRUE(got.caller) << got.error;
  EXPECT_EQ(got.caller->TimeAllowedSecs, 480 * 60);
}

}  // namespace
