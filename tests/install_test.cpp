// What a sysop gets from an install, and what the door answers before it
// is a door: help and version, with no file read or touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/door_run.h"

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;

// Runs a shell command; its exit status and what it wrote on stdout and stderr together.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(InstallTest, PutsTheProgramsTheirPagesAndTheReadmeUnderThePrefix) {
  TempDir prefix;
  auto [code, out] = Shell(std::string("'") + CMAKE_COMMAND + "' --install '" + DAYTALLY_BUILD_DIR + "' --prefix '" +
                           prefix.path() + "'");
  ASSERT_EQ(code, 0) << out;
  for (const char* file : {"bin/daytally", "bin/daytally-board", "share/man/man1/daytally.1",
                           "share/man/man1/daytally-board.1", "share/doc/daytally/README.md",
                           "share/doc/daytally/docs/screen.png"}) {
    EXPECT_TRUE(Exists(prefix / file)) << file;
  }
  EXPECT_EQ(::access((prefix / "bin/daytally").c_str(), X_OK), 0);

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
    if (c.exitCode == 0) EXPECT_NE(run.err.find("Invalid Node Number!"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
  }
}

// Both programs show the one version.
TEST(InstallTest, BothProgramsShowTheSameVersion) {
  testsupport::RunOptions door, tool;
  door.args = tool.args = {"--version"};
  tool.binary = DAYTALLY_BOARD_BINARY;
  auto d = testsupport::Run(door), t = testsupport::Run(tool);
  ASSERT_EQ(d.out.rfind("daytally ", 0), 0u);
  ASSERT_EQ(t.out.rfind("daytally-board ", 0), 0u);
  EXPECT_EQ(d.out.substr(9), t.out.substr(15));
}

// The Debian package as `make deb` makes it, built with this build's cpack
// into a directory of its own and unpacked beside it with dpkg-deb, as a
// sysop's apt would lay it out under /.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v dpkg-deb && command -v dpkg-shlibdeps").first != 0)
      GTEST_SKIP() << "dpkg-dev is not installed";
    auto made = Shell("cd '" + dir.path() + "' && '" + CPACK_COMMAND + "' --config '" + DAYTALLY_BUILD_DIR +
                      "/CPackConfig.cmake' -G DEB -B '" + dir.path() + "'");
    ASSERT_EQ(made.first, 0) << made.second;
    auto found = Shell("ls '" + dir.path() + "'/daytally_*.deb");
    ASSERT_EQ(found.first, 0) << found.second;
    deb = found.second.substr(0, found.second.find('\n'));
    auto unpacked = Shell("dpkg-deb -x '" + deb + "' '" + root.path() + "'");
    ASSERT_EQ(unpacked.first, 0) << unpacked.second;
  }

  // A field of the package's control file.
  std::string Field(const std::string& name) { return Shell("dpkg-deb -f '" + deb + "' " + name).second; }

  testsupport::RunResult RunUnpacked(const std::string& program, std::vector<std::string> args,
                                     std::map<std::string, std::string> env = {}, std::string cwd = {}) {
    testsupport::RunOptions o;
    o.binary = root / "usr/bin/" + program;
    o.args = std::move(args);
    o.env = std::move(env);
    o.cwd = std::move(cwd);
    return testsupport::Run(o);
  }

  TempDir dir;
  TempDir root;
  std::string deb;
};

TEST_F(PackageTest, HoldsTheProgramsPagesReadmeAndUnitsAndNamesTheLibrariesTheyLink) {
  EXPECT_EQ(Field("Package"), "daytally\n");
  EXPECT_EQ(Field("Version"), std::string(DAYTALLY_PACKAGE_VERSION) + "\n");
  // Every shared library the packaged door links belongs to a package that
  // Depends names; which ones those are depends on what was linked in.
  const std::string depends = Field("Depends");
  const std::string door = root.path() + "/usr/bin/daytally";
  auto owners = Shell("for lib in $(readelf -d '" + door + "' | sed -n 's/.*Shared library: \\[\\(.*\\)\\]/\\1/p'); do "
                      "path=$(ldd '" + door + "' | awk -v n=\"$lib\" '$1 == n {print $3}'); [ -n \"$path\" ] || continue; "
                      "dpkg -S \"$(readlink -f \"$path\")\" 2>/dev/null || dpkg -S \"$path\"; done | cut -d: -f1 | sort -u");
  ASSERT_EQ(owners.first, 0) << owners.second;
  EXPECT_NE(owners.second.find("libc6"), std::string::npos) << owners.second;
  std::istringstream packages(owners.second);
  for (std::string package; std::getline(packages, package);)
    EXPECT_NE(depends.find(package), std::string::npos) << package << " missing from: " << depends;

  const std::string contents = Shell("dpkg-deb -c '" + deb + "'").second;
  for (const char* file :
       {"./usr/bin/daytally", "./usr/bin/daytally-board", "./usr/share/man/man1/daytally.1",
        "./usr/share/man/man1/daytally-board.1", "./usr/share/doc/daytally/README.md",
        "./usr/share/doc/daytally/docs/screen.png", "./usr/share/doc/daytally/examples/daytally-node1.socket",
        "./usr/share/doc/daytally/examples/daytally-node1@.service",
        "./usr/share/doc/daytally/examples/daytally-node2.socket",
        "./usr/share/doc/daytally/examples/daytally-node2@.service",
        "./usr/share/doc/daytally/examples/daytally.xinetd"}) {
    EXPECT_NE(contents.find(std::string(" ") + file + "\n"), std::string::npos) << file << " missing from:\n"
                                                                                << contents;
  }

  auto version = RunUnpacked("daytally", {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("daytally ") + DAYTALLY_PACKAGE_VERSION + "\n");
  TempDir board;
  auto written = RunUnpacked("daytally-board", {board.path()});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_TRUE(Exists(board / "KVDOOR.1"));
}

// The units a sysop copies to /etc/systemd/system load without a warning,
// each socket finding its service, once ExecStart names the unpacked door.
TEST_F(PackageTest, ExampleUnitsLoadInSystemd) {
  if (Shell("command -v systemd-analyze").first != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir units;
  std::string names;
  for (const char* unit : {"daytally-node1.socket", "daytally-node1@.service", "daytally-node2.socket",
                           "daytally-node2@.service"}) {
    std::ifstream in(root / "usr/share/doc/daytally/examples/" + unit);
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    const std::string installed = "/usr/bin/daytally", unpacked = root / "usr/bin/daytally";
    for (std::size_t at = 0; (at = body.find(installed, at)) != std::string::npos; at += unpacked.size())
      body.replace(at, installed.size(), unpacked);
    std::ofstream(units / unit) << body;
    names += " '" + units / unit + "'";
  }
  auto verified = Shell("SYSTEMD_LOG_COLOR=0 systemd-analyze verify" + names);
  EXPECT_EQ(verified.first, 0) << verified.second;
  EXPECT_EQ(verified.second, "");
}

// Needs daytally --check: the unpacked door finds the unpacked tool's sample
// board ready for node 1.
TEST_F(PackageTest, UnpackedDoorFindsTheSampleBoardReady) {
  TempDir board;
  ASSERT_EQ(RunUnpacked("daytally-board", {board.path()}).exitCode, 0);
  auto check = RunUnpacked("daytally", {"--check", "1"}, {{"SYSTEM", board.path()}}, board.path());
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE((check.out + check.err).find("node 1: ready"), std::string::npos) << check.out << check.err;
}

}  // namespace
