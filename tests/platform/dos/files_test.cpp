#include "platform/dos/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dos/counted_string.h"
#include "platform/dos/process.h"
#include "support/door_run.h"
#include "support/fresh_modules.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

class FilesTest : public testsupport::FreshModules {
 protected:
  void TearDown() override {
    unsetenv("DOOR_DRIVE_C");
    FreshModules::TearDown();
  }
  TempDir dir;
};

TEST_F(FilesTest, DosPathsMapSeparatorsDrivesAndCase) {
  mkdir((dir / "BBS").c_str(), 0777);
  WriteFileBytes(dir / "BBS/CONFIG.1", "x");
  setenv("DOOR_DRIVE_C", dir.path().c_str(), 1);
  // Both separators, doubled separators, a drive letter and upper-case names written by DOS tools.
  EXPECT_EQ(platform::dos::HostPath("C:\\BBS\\\\CONFIG.1"), dir / "BBS/CONFIG.1");
  EXPECT_EQ(platform::dos::HostPath("c:/bbs//config.1"), dir / "BBS/CONFIG.1");
  EXPECT_EQ(platform::dos::HostPath(dir.path() + "\\bbs\\Config.1"), dir / "BBS/CONFIG.1");
  // A new file keeps the name it was built with; an existing match keeps its own.
  EXPECT_EQ(platform::dos::HostPathForCreate("C:\\BBS\\New.Txt"), dir / "BBS/New.Txt");
  EXPECT_EQ(platform::dos::HostPathForCreate("C:\\bbs\\config.1"), dir / "BBS/CONFIG.1");
  EXPECT_TRUE(platform::dos::FileExists("C:\\BBS\\config.1"));
  EXPECT_FALSE(platform::dos::FileExists("C:\\BBS"));
}

TEST(SplitPathTest, CutsNameAndExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"C:\\FILES\\readme.txt", "C:\\FILES\\", "readme", ".txt"},
      {"C:\\FILES\\LONGFILENAME.ZIP", "C:\\FILES\\", "LONGFILE", ".ZIP"},
      {"A.B.C", "", "A", ".B.C"},
      {"X:FILE.TEXT", "X:", "FILE", ".TEX"},
      {"NOEXT", "", "NOEXT", ""},
      {"D:\\DIR.X\\F", "D:\\DIR.X\\", "F", ""},
  };
  for (const Case& c : cases) {
    platform::dos::PathParts p = platform::dos::SplitPath(c.path);
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
  }
}

TEST_F(FilesTest, RecordFileReadsWholeRecordsAndReportsFaults) {
  std::string data(1000, '\0');
  for (int i = 0; i < 1000; ++i) data[static_cast<std::size_t>(i)] = static_cast<char>(i % 251);
  WriteFileBytes(dir / "R.DAT", data);
  platform::dos::RecordFile f;
  f.Open(dir / "R.DAT");
  std::array<std::uint8_t, 300> rec{};
  f.Read(rec);
  f.Read(rec);
  EXPECT_EQ(f.Position(), 600);
  f.Seek(f.Position() - 300);
  f.Read(rec);
  EXPECT_EQ(rec[0], 300 % 251);
  f.Read(rec);
  EXPECT_FALSE(f.Eof());
  EXPECT_EQ(testsupport::ExitCodeOf([&] { f.Read(rec); }), platform::dos::kDiskReadError);  // 100 bytes left of 300

  platform::dos::RecordFile missing;
  EXPECT_EQ(missing.TryOpen(dir / "NONE.DAT"), platform::dos::kFileNotFound);
  EXPECT_EQ(missing.TryOpen(dir / "NODIR/NONE.DAT"), platform::dos::kFileNotFound);
  EXPECT_EQ(missing.TryOpen(dir.path()), platform::dos::kAccessDenied);
  EXPECT_EQ(testsupport::ExitCodeOf([&] { missing.Open(dir / "NONE.DAT"); }), 2);
}

// Records seen in place across the read buffer's boundary, after a seek
// back, and a short last record at the end.
TEST_F(FilesTest, RecordViewsCrossTheBufferAndEndShort) {
  constexpr std::size_t kRec = 151;
  // The record that straddles the end of the first buffer, and more past it.
  constexpr std::size_t kStraddling = platform::dos::RecordFile::kBufferBytes / kRec;
  constexpr std::size_t kCount = kStraddling + 132;
  static_assert(platform::dos::RecordFile::kBufferBytes % kRec != 0);
  std::string data(kRec * kCount + 40, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  WriteFileBytes(dir / "V.DAT", data);
  platform::dos::RecordFile f;
  f.Open(dir / "V.DAT");
  const auto expected = [&](std::size_t record) { return std::string_view(data).substr(record * kRec, kRec); };
  const auto text = [](std::span<const std::uint8_t> v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size());
  };
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(text(f.ReadView(kRec)), expected(i)) << "record " << i;
    ASSERT_EQ(f.Position(), static_cast<std::int64_t>((i + 1) * kRec));
  }
  EXPECT_EQ(f.ReadView(kRec).size(), 40u);
  EXPECT_TRUE(f.ReadView(kRec).empty());
  f.Seek(kStraddling * kRec);  // back to the record that straddled the boundary
  EXPECT_EQ(text(f.ReadView(kRec)), expected(kStraddling));
  std::array<std::uint8_t, kRec> copy{};
  f.Read(copy);  // copying and viewing reads share one position
  EXPECT_EQ(text(copy), expected(kStraddling + 1));
  EXPECT_EQ(text(f.ReadView(kRec)), expected(kStraddling + 2));
}

// Blocks of whole records seen in place: together they are the file up to
// its short last record, which stays unread, after a record view too.
TEST_F(FilesTest, RecordBlocksAreWholeRecordsAndLeaveTheShortOne) {
  constexpr std::size_t kRec = 151, kCount = 2 * platform::dos::RecordFile::kBufferBytes / kRec;
  std::string data(kRec * kCount + 40, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  WriteFileBytes(dir / "B.DAT", data);
  platform::dos::RecordFile f;
  f.Open(dir / "B.DAT", platform::dos::FileAccess::kRead);
  std::string seen(reinterpret_cast<const char*>(f.ReadView(kRec).data()), kRec);
  int blocks = 0;
  for (std::span<const std::uint8_t> b; !(b = f.ReadRecords(kRec)).empty(); ++blocks) {
    ASSERT_EQ(b.size() % kRec, 0u);
    seen.append(reinterpret_cast<const char*>(b.data()), b.size());
    ASSERT_EQ(f.Position(), static_cast<std::int64_t>(seen.size()));
  }
  EXPECT_GE(blocks, 2);
  EXPECT_EQ(seen, data.substr(0, kRec * kCount));
  EXPECT_EQ(f.Position(), static_cast<std::int64_t>(kRec * kCount));
  EXPECT_EQ(f.ReadView(kRec).size(), 40u);
}

TEST_F(FilesTest, RecordFileWriteAfterReadLandsAtTheReader) {
  WriteFileBytes(dir / "W.DAT", std::string(10, 'a'));
  platform::dos::RecordFile f;
  f.Open(dir / "W.DAT");
  std::array<std::uint8_t, 4> rec{};
  f.Read(rec);
  const std::uint8_t bb[2] = {'b', 'b'};
  f.Write(bb);
  f.Close();
  EXPECT_EQ(ReadFile(dir / "W.DAT"), "aaaabbaaaa");
}

TEST_F(FilesTest, RunErrorLineNamesTheNumberAndEndsWithIt) {
  std::vector<std::string> lines;
  platform::dos::SetMessageSink([&](std::string_view l) { lines.emplace_back(l); });
  platform::dos::RecordFile f;
  EXPECT_EQ(testsupport::ExitCodeOf([&] { f.Open(dir / "GONE.DAT"); }), 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Runtime error 2 at ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].back(), '.');
  EXPECT_EQ(lines[1], "daytally: " + (dir / "GONE.DAT") + ": No such file or directory");
}

TEST_F(FilesTest, ReplaceKeepsTheOldFileUntilCloseWithItsMode) {
  WriteFileBytes(dir / "DROP.DAT", "old");
  ASSERT_EQ(::chmod((dir / "DROP.DAT").c_str(), 0640), 0);
  for (platform::dos::Replacement kind : {platform::dos::Replacement::kDurable, platform::dos::Replacement::kTransient}) {
    platform::dos::RecordFile f;
    f.Replace(dir / "DROP.DAT", kind);
    const std::string text = "new " + std::to_string(static_cast<int>(kind));
    f.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_NE(ReadFile(dir / "DROP.DAT"), text) << "replaced before Close";
    f.Close();
    EXPECT_EQ(ReadFile(dir / "DROP.DAT"), text);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "DROP.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  // A replacement that is never closed leaves nothing behind.
  {
    platform::dos::RecordFile f;
    f.Replace(dir / "DROP.DAT");
  }
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(ReadFile(dir / "DROP.DAT"), "new 1");
}

// A link at the name is replaced by the new file; what it pointed to keeps its bytes and mode.
TEST_F(FilesTest, ReplaceTakesTheNameOfALink) {
  WriteFileBytes(dir / "TARGET", "kept");
  ASSERT_EQ(::chmod((dir / "TARGET").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("TARGET", (dir / "LINK.DAT").c_str()), 0);
  platform::dos::RecordFile f;
  f.Replace(dir / "LINK.DAT");
  f.Write(std::span(reinterpret_cast<const std::uint8_t*>("new"), 3));
  f.Close();
  EXPECT_EQ(ReadFile(dir / "TARGET"), "kept");
  EXPECT_EQ(ReadFile(dir / "LINK.DAT"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "LINK.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << "the mode of a new file, not the target's";
}

TEST_F(FilesTest, TextLinesEndAtCrLfLfOrEndOfFile) {
  WriteFileBytes(dir / "T.TXT", "first\r\nsecond\nthird-is-long\r\nlast");
  platform::dos::TextFile t;
  t.Reset(dir / "T.TXT");
  EXPECT_EQ(t.ReadLine(), "first");
  EXPECT_EQ(t.ReadLine(), "second");
  EXPECT_EQ(t.ReadLine(5), "third");  // the rest of a line past the capacity is skipped
  EXPECT_FALSE(t.Eof());
  EXPECT_EQ(t.ReadLine(), "last");
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.ReadLine(), "");  // past the end lines read empty
  t.Close();
}

TEST_F(FilesTest, ReadIntegerSkipsBlanksAndRejectsWords) {
  struct Case {
    const char* text;
    int expect;  // value, or -1000 - error code
  } cases[] = {
      {"300\r\n", 300}, {"\r\n\r\n  7 rest\r\n", 7}, {"-12", -12}, {"$1F", 31}, {"", 0},
      {"12x", -1000 - 106}, {"abc", -1000 - 106}, {"99999999999", -1000 - 106},
      {"$FFFFFFFF", -1}, {"$100000000", -1000 - 106},
      // One sign at most, and none after the "$", as the DOS run-time reads a number.
      {"--1", -1000 - 106}, {"+-1", -1000 - 106}, {"$-1", -1000 - 106}, {"+", -1000 - 106},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "N.TXT", c.text);
    platform::dos::TextFile t;
    t.Reset(dir / "N.TXT");
    int got = 0;
    int code = testsupport::ExitCodeOf([&] { got = t.ReadInteger(); });
    if (code >= 0) got = -1000 - code;
    EXPECT_EQ(got, c.expect) << c.text;
    platform::dos::ProcessReset();
  }
}

TEST_F(FilesTest, AppendCutsAtEndOfFileMarkAndWritesThroughBuffer) {
  WriteFileBytes(dir / "A.CAP", std::string("old text\x1A\x1A junk"));
  platform::dos::TextFile t;
  t.Append(dir / "A.CAP");
  t.Write(std::string(300, 'x'));
  t.WriteLine("end");
  t.Close();
  EXPECT_EQ(ReadFile(dir / "A.CAP"), "old text" + std::string(300, 'x') + "end\r\n");

  // A 1Ah further back than the last 128 bytes is data, not the end.
  WriteFileBytes(dir / "B.CAP", "\x1A" + std::string(200, 'y'));
  t.Append(dir / "B.CAP");
  t.Write("z");
  t.Close();
  EXPECT_EQ(ReadFile(dir / "B.CAP").size(), 202u);
}

TEST_F(FilesTest, TextReadStopsAtEndOfFileMark) {
  WriteFileBytes(dir / "Z.TXT", "one\r\n\x1Atwo\r\n");
  platform::dos::TextFile t;
  t.Reset(dir / "Z.TXT");
  EXPECT_EQ(t.ReadLine(), "one");
  EXPECT_TRUE(t.Eof());
}

TEST(CountedFieldTest, NeverReadsOrWritesPastTheSlot) {
  std::array<std::uint8_t, 16> rec{};
  rec.fill(0xEE);
  rec[2] = 200;  // a length byte that claims more than the slot holds
  EXPECT_EQ(platform::dos::ReadCountedField(rec, 2, 5).size(), 4u);
  platform::dos::WriteCountedField(rec, 2, 5, "abcdefgh");
  EXPECT_EQ(rec[2], 4);
  EXPECT_EQ(rec[7], 0xEE);
  EXPECT_EQ(platform::dos::ReadCountedField(rec, 14, 8), std::string(1, '\xEE'));  // slot cut at the record's end
}

}  // namespace
