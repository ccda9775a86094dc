// What a sysop gets from an install, and what the door answers before it
// is a door: help and version, with no file read or touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/door_run.h"

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::Shell;
using testsupport::TempDir;

TEST(InstallTest, PutsTheProgramsTheirPagesAndTheReadmeWithItsDocsUnderThePrefix) {
  TempDir prefix;
  auto [code, out] = Shell(std::string("'") + CMAKE_COMMAND + "' --install '" + DAYTALLY_BUILD_DIR + "' --prefix '" +
                           prefix.path() + "'");
  ASSERT_EQ(code, 0) << out;
  for (const char* file : {"bin/daytally", "bin/daytally-board", "share/man/man1/daytally.1",
                           "share/man/man1/daytally-board.1", "share/doc/daytally/README.md",
                           "share/doc/daytally/LICENSE", "share/doc/daytally/docs/screen.png"}) {
    EXPECT_TRUE(Exists(prefix / file)) << file;
  }
  EXPECT_EQ(::access((prefix / "bin/daytally").c_str(), X_OK), 0);

  // The README's pages are installed beside it, and every link between them
  // (README.md to docs/caller-line.md#..., docs/x.md to ../README.md) reaches
  // an installed file, as it does in the source.
  const std::filesystem::path doc = prefix / "share/doc/daytally";
  for (const char* page : {"docs/caller-line.md", "docs/speed.md", "docs/drop-files.md", "docs/boards/wwiv.md"})
    EXPECT_TRUE(Exists((doc / page).string())) << page;
  const std::regex link(R"(\]\(([^)#:\s]+)(#[^)]*)?\))");
  int links = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(doc)) {
    if (entry.path().extension() != ".md") continue;
    const std::string text = ReadFile(entry.path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m, ++links) {
      const std::filesystem::path target = entry.path().parent_path() / (*m)[1].str();
      EXPECT_TRUE(std::filesystem::exists(target)) << entry.path() << " links to " << (*m)[1] << ", not installed";
    }
  }
  EXPECT_GT(links, 20);

  auto version = Shell("'" + prefix / "bin/daytally" + "' --version");
  EXPECT_EQ(version.first, 0);
  EXPECT_EQ(version.second.rfind("daytally ", 0), 0u) << version.second;

  // The pages render without a warning wherever man is installed (man-db).
  if (Shell("command -v man").first != 0) GTEST_SKIP() << "man is not installed";
  for (const char* page : {"daytally.1", "daytally-board.1"}) {
    SCOPED_TRACE(page);
    const std::string path = prefix / "share/man/man1/" + page;
    auto rendered = Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l '" + path + "' 2>&1 >/dev/null");
    EXPECT_EQ(rendered.first, 0);
    EXPECT_EQ(rendered.second, "");
    auto text = Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man -l '" + path + "'");
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
      EXPECT_NE(text.second.find(section), std::string::npos) << section;
  }
}

// Help and version on stdout, exit 0, on a board where a run would rewrite
// the drop file and leave the listing behind.
TEST(InstallTest, HelpAndVersionTouchNothing) {
  for (const char* option : {"-h", "--help", "-V", "--version"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    board::Board b = testsupport::EmptyBoard(dir.path());
    b.settingsLines = {"Files", "1", "Y", "N", "N"};
    ASSERT_EQ(board::WriteBoard(b), "");
    const std::string drop = ReadFile(dir / "KVDOOR.1");
    auto run = testsupport::RunDoorOn(dir.path(), option, std::nullopt, {{"DOOR_LOG", dir / "door.log"}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const bool help = std::string(option).find('h') != std::string::npos;
    EXPECT_EQ(run.out.rfind(help ? "usage: daytally NODE\n" : "daytally 1.", 0), 0u) << run.out;
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
    EXPECT_FALSE(Exists(dir / "MIDDLE.PCB"));
    EXPECT_FALSE(Exists(dir / "door.log"));
  }
}

// An option the door does not know is named with the usage, exit 64, and
// touches nothing; a bad node number is still the kit's refusal.
TEST(InstallTest, AnUnknownOptionIsNamedWithTheUsage) {
  struct Case {
    const char* arg;
    int exitCode;
    const char* errStart;
  };
  const Case cases[] = {
      {"--chek", 64, "daytally: unknown option --chek\nusage: daytally NODE\n"},
      {"-x", 64, "daytally: unknown option -x\nusage: daytally NODE\n"},
      {"-1", 0, "Kelvarn DoorKit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir dir;
    board::Board b = testsupport::EmptyBoard(dir.path());
    ASSERT_EQ(board::WriteBoard(b), "");
    const std::string drop = ReadFile(dir / "KVDOOR.1");
    testsupport::RunOptions o;
    o.args = {c.arg, "1"};
    o.cwd = dir.path();
    o.env = {{"SYSTEM", dir.path()}};
    auto run = testsupport::Run(o);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
    if (c.exitCode == 0) {
      EXPECT_NE(run.err.find("Invalid Node Number!"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
  }
}

// Both programs show the one version, and the copyright and licence that
// LICENSE and the package's copyright file give.
TEST(InstallTest, BothProgramsShowTheSameVersionAndTheLicence) {
  testsupport::RunOptions door, tool;
  door.args = tool.args = {"--version"};
  tool.binary = DAYTALLY_BOARD_BINARY;
  auto d = testsupport::Run(door), t = testsupport::Run(tool);
  ASSERT_EQ(d.out.rfind("daytally ", 0), 0u);
  ASSERT_EQ(t.out.rfind("daytally-board ", 0), 0u);
  EXPECT_EQ(d.out.substr(9), t.out.substr(15));

  const std::string holder = "2027 the daytally authors";
  EXPECT_NE(d.out.find("\nCopyright (c) " + holder + "\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("MIT licence"), std::string::npos) << d.out;
  const std::string licence = ReadFile(std::string(DAYTALLY_SOURCE_DIR) + "/LICENSE");
  EXPECT_EQ(licence.rfind("MIT License\n\nCopyright (c) " + holder + "\n", 0), 0u) << licence;
  const std::string copyright = ReadFile(std::string(DAYTALLY_SOURCE_DIR) + "/packaging/copyright");
  EXPECT_NE(copyright.find("\nCopyright: " + holder + "\nLicense: Expat\n"), std::string::npos) << copyright;
  // The copyright file's licence text is LICENSE's, line for line.
  std::string body = licence.substr(licence.find("Permission is hereby granted"));
  std::string indented = " ";
  for (char c : body.substr(0, body.size() - 1)) indented += c == '\n' ? std::string("\n ") : std::string(1, c);
  for (std::size_t at = 0; (at = indented.find("\n \n", at)) != std::string::npos;) indented.replace(at, 3, "\n .\n");
  EXPECT_NE(copyright.find("\nLicense: Expat\n" + indented + "\n"), std::string::npos) << copyright;
}

}  // namespace
