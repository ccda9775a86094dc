// The Debian packages as `make deb` makes them (make test makes the
// machine's and arm64's before the tests run), unpacked with dpkg-deb as a
// sysop's apt would lay them out under /; another architecture's door runs
// under qemu's user-mode emulator.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::Shell;
using testsupport::TempDir;
using namespace std::chrono_literals;

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string HostArch() { return FirstLine(Shell("dpkg --print-architecture").second); }

std::string DebFor(const std::string& arch) {
  return std::string(DAYTALLY_BUILD_DIR) + "/daytally_" + DAYTALLY_PACKAGE_VERSION + "_" + arch + ".deb";
}

// The package of `arch`, unpacked.
class Package {
 public:
  explicit Package(std::string arch) : arch_(std::move(arch)), deb_(DebFor(arch_)) {}
  // Empty when the package is there and unpacked; else why not.
  std::string Unpack() {
    if (!Exists(deb_)) return deb_ + " is missing: make deb ARCH=" + arch_ + " builds it, as make test does";
    auto unpacked = Shell("dpkg-deb -x '" + deb_ + "' '" + root_.path() + "'");
    return unpacked.first == 0 ? "" : unpacked.second;
  }
  std::string Field(const std::string& name) const { return Shell("dpkg-deb -f '" + deb_ + "' " + name).second; }
  const std::string& deb() const { return deb_; }
  std::string operator/(const std::string& name) const { return root_ / name; }

 private:
  std::string arch_, deb_;
  TempDir root_;
};

// A test of a package that was not built is skipped, saying how to build it.
#define UNPACK_OR_SKIP(package)                                                               \
  do {                                                                                        \
    if (Shell("command -v dpkg-deb").first != 0) GTEST_SKIP() << "dpkg-deb is not installed"; \
    if (std::string why = (package).Unpack(); !why.empty()) GTEST_SKIP() << why;              \
  } while (0)

testsupport::RunResult RunUnpacked(const Package& p, const std::string& program, std::vector<std::string> args,
                                   std::map<std::string, std::string> env = {}, std::string cwd = {}) {
  testsupport::RunOptions o;
  o.binary = p / ("usr/bin/" + program);
  o.args = std::move(args);
  o.env = std::move(env);
  o.cwd = std::move(cwd);
  return testsupport::Run(o);
}

TEST(PackageTest, HoldsTheProgramsPagesAndDocumentsAndDependsOnDebiansLibraries) {
  Package p(HostArch());
  UNPACK_OR_SKIP(p);
  EXPECT_EQ(p.Field("Package"), "daytally\n");
  EXPECT_EQ(p.Field("Version"), std::string(DAYTALLY_PACKAGE_VERSION) + "\n");
  // The libraries that parse the caller's bytes and keys are Debian's own,
  // named as dependencies so that their updates reach the door; none of them
  // is linked in.
  const std::string depends = p.Field("Depends");
  for (const char* package : {"libc6", "libstdc++6", "libtelnet2", "libtermkey1"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " missing from: " << depends;
  const std::string linked = Shell("readelf -d '" + p / "usr/bin/daytally" + "'").second;
  for (const char* soname : {"libtelnet.so.2", "libtermkey.so.1", "libstdc++.so.6"})
    EXPECT_NE(linked.find(std::string("[") + soname + "]"), std::string::npos) << soname << "\n" << linked;
  EXPECT_EQ(Shell("nm -D '" + p / "usr/bin/daytally" + "' | grep -E ' T (telnet_init|termkey_new|inflate)$'").second,
            "");

  const std::string contents = Shell("dpkg-deb -c '" + p.deb() + "'").second;
  for (const char* file :
       {"./usr/bin/daytally", "./usr/bin/daytally-board", "./usr/share/man/man1/daytally.1.gz",
        "./usr/share/man/man1/daytally-board.1.gz", "./usr/share/doc/daytally/README.md.gz",
        "./usr/share/doc/daytally/docs/caller-line.md.gz", "./usr/share/doc/daytally/docs/boards/wwiv.md.gz",
        "./usr/share/doc/daytally/copyright", "./usr/share/doc/daytally/changelog.gz",
        "./usr/share/doc/daytally/docs/screen.png", "./usr/share/doc/daytally/examples/daytally-node1.socket",
        "./usr/share/doc/daytally/examples/daytally-node1@.service",
        "./usr/share/doc/daytally/examples/daytally-node2.socket",
        "./usr/share/doc/daytally/examples/daytally-node2@.service",
        "./usr/share/doc/daytally/examples/daytally-bulletin.service",
        "./usr/share/doc/daytally/examples/daytally-bulletin.timer",
        "./usr/share/doc/daytally/examples/daytally.xinetd"}) {
    EXPECT_NE(contents.find(std::string(" ") + file + "\n"), std::string::npos) << file << " missing from:\n"
                                                                                << contents;
  }
  // Debian gzips the documentation: no page is left as plain text.
  EXPECT_EQ(contents.find(".md\n"), std::string::npos) << contents;
  // The changelog's latest entry is this version.
  auto changelog = Shell("zcat '" + p / "usr/share/doc/daytally/changelog.gz" + "' | dpkg-parsechangelog -l- -S Version");
  EXPECT_EQ(changelog.second, std::string(DAYTALLY_PACKAGE_VERSION) + "\n");

  auto version = RunUnpacked(p, "daytally", {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(FirstLine(version.out), std::string("daytally ") + DAYTALLY_PACKAGE_VERSION);
  TempDir board;
  auto written = RunUnpacked(p, "daytally-board", {board.path()});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_TRUE(Exists(board / "KVDOOR.1"));
}

// lintian, as Debian checks a package: no error and no warning on any of
// the packages built, and none of the notes on a program built without
// Debian's hardening or stripped less than dh_strip strips.
TEST(PackageTest, LintianFindsNothingWrong) {
  if (Shell("command -v lintian").first != 0) GTEST_SKIP() << "lintian is not installed";
  int checked = 0;
  for (const std::string& arch : std::set<std::string>{HostArch(), "arm64", "armhf"}) {
    if (!Exists(DebFor(arch))) continue;
    SCOPED_TRACE(arch);
    ++checked;
    auto report = Shell("lintian --info --display-info '" + DebFor(arch) + "'");
    std::istringstream lines(report.second);
    for (std::string line; std::getline(lines, line);) {
      const bool tag = line.starts_with("E: ") || line.starts_with("W: ") ||
                       (line.starts_with("I: ") && (line.find(": hardening-") != std::string::npos ||
                                                    line.find(": binary-has-unneeded-section") != std::string::npos));
      EXPECT_FALSE(tag) << line;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no package is built: make deb builds one, as make test does";
}

// The units a sysop copies to /etc/systemd/system load without a warning,
// each socket finding its service and the timer its bulletin, once
// ExecStart names the unpacked door.
TEST(PackageTest, ExampleUnitsLoadInSystemd) {
  if (Shell("command -v systemd-analyze").first != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  Package p(HostArch());
  UNPACK_OR_SKIP(p);
  TempDir units;
  std::string names;
  for (const char* unit : {"daytally-node1.socket", "daytally-node1@.service", "daytally-node2.socket",
                           "daytally-node2@.service", "daytally-bulletin.service", "daytally-bulletin.timer"}) {
    std::string body = ReadFile(p / ("usr/share/doc/daytally/examples/" + std::string(unit)));
    const std::string installed = "/usr/bin/daytally", unpacked = p / "usr/bin/daytally";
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
TEST(PackageTest, UnpackedDoorFindsTheSampleBoardReady) {
  Package p(HostArch());
  UNPACK_OR_SKIP(p);
  TempDir board;
  ASSERT_EQ(RunUnpacked(p, "daytally-board", {board.path()}).exitCode, 0);
  auto check = RunUnpacked(p, "daytally", {"--check", "1"}, {{"SYSTEM", board.path()}}, board.path());
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE((check.out + check.err).find("node 1: ready"), std::string::npos) << check.out << check.err;
}

// Another architecture's package, its door run by qemu-user-static.
struct Foreign {
  const char* arch;
  const char* qemu;     // the emulator for its processor
  const char* triplet;  // its multiarch directory, for its own libfaketime
};

void PrintTo(const Foreign& f, std::ostream* os) { *os << f.arch; }

class ForeignPackageTest : public ::testing::TestWithParam<Foreign> {};

// A visit on a socket as the board makes it: what the caller is sent, the
// capture of it, and the drop file written back.
struct Visit {
  std::optional<int> exitCode;
  std::string received, capture, drop;
};

Visit CallOnce(const std::string& dir, const board::Board& b, testsupport::PtyOptions door, CallerEnd& caller) {
  EXPECT_EQ(board::WriteBoard(b), "");
  door.env.push_back(caller.Setting());
  testsupport::PtyScreen sysop(door);
  caller.DoorStarted();
  Visit v;
  EXPECT_TRUE(caller.WaitForText("Any", 60s)) << testing::PrintToString(caller.Screen().Text())
                                               << testing::PrintToString(sysop.Screen().Text());
  caller.Send("x");
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (sysop.Running() && std::chrono::steady_clock::now() < end) {
    caller.Pump(5ms);
    sysop.Pump();
  }
  v.exitCode = sysop.WaitForExit(1s);
  caller.Pump(100ms);
  v.received = caller.Received();
  v.capture = ReadFile(dir + "/KVCAP1.CAP");
  v.drop = ReadFile(dir + "/KVDOOR.1");
  return v;
}

// The board of the caller tests: seven uploads, six of them yesterday's.
board::Board UploadsBoard(const std::string& dir) {
  board::Board b = testsupport::CallerBoard(dir);
  b.stats[1] = {5, 3, 3 * 1048576, 9, 1500, 0};
  for (int i = 1; i <= 6; ++i)
    b.uploads.push_back({"C:\\UP\\file" + std::to_string(i) + ".zip", "06-14-24", "10:0" + std::to_string(i) + ":00", 1});
  b.uploads.push_back({"C:\\UP\\TODAY.ZIP", "06-15-24", "08:00:00", 1});
  return b;
}

// The packaged door of another architecture serves a caller on a socket
// byte for byte as this machine's door does, and gives the drop file back.
TEST_P(ForeignPackageTest, TheDoorServesACallerAsTheNativeDoorDoes) {
  const Foreign f = GetParam();
  Package p(f.arch);
  UNPACK_OR_SKIP(p);
  const std::string qemu = FirstLine(Shell(std::string("command -v ") + f.qemu).second);
  if (qemu.empty()) GTEST_SKIP() << f.qemu << " is not installed (qemu-user-static)";
  const std::string faketime = std::string("/usr/lib/") + f.triplet + "/faketime/libfaketime.so.1";
  if (!Exists(faketime)) GTEST_SKIP() << faketime << " is missing (libfaketime:" << f.arch << ")";
  // The door is the other architecture's, which this machine cannot run by itself.
  ASSERT_EQ(Shell("readelf -h '" + p / "usr/bin/daytally" + "'").second.find("X86-64"), std::string::npos);

  const std::string clock = "@2024-06-15 10:00:00";
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "plain text");
    TempDir nativeDir, foreignDir;
    board::Board native = UploadsBoard(nativeDir.path()), foreign = UploadsBoard(foreignDir.path());
    native.graphicsMode = foreign.graphicsMode = ansi ? "ANS" : "GR";

    CallerEnd nativeCaller(CallerEnd::kSocket), foreignCaller(CallerEnd::kSocket);
    const Visit expected = CallOnce(nativeDir.path(), native,
                                    testsupport::DoorOnPty(nativeDir.path(), 25, {}, clock), nativeCaller);
    testsupport::PtyOptions emulated = testsupport::DoorOnPty(foreignDir.path(), 25, {{"LD_PRELOAD", faketime}}, clock);
    emulated.args = {p / "usr/bin/daytally", "1"};
    emulated.path = qemu;
    const Visit got = CallOnce(foreignDir.path(), foreign, emulated, foreignCaller);

    ASSERT_EQ(expected.exitCode, 0);
    EXPECT_NE(expected.received.find("Board Uploads"), std::string::npos);
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.received, expected.received);
    EXPECT_EQ(got.capture, expected.capture);
    EXPECT_EQ(got.drop, expected.drop);
    EXPECT_EQ(testsupport::DropFileBack(foreignDir / "KVDOOR.1").CarrierLost(), false);
  }
}

INSTANTIATE_TEST_SUITE_P(Arches, ForeignPackageTest,
                         ::testing::Values(Foreign{"arm64", "qemu-aarch64-static", "aarch64-linux-gnu"},
                                           Foreign{"armhf", "qemu-arm-static", "arm-linux-gnueabihf"}),
                         [](const auto& info) { return std::string(info.param.arch); });

}  // namespace
