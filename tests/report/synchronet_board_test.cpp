/*
 * Builds small Synchronet boards in a temporary directory and reads them back through the report's
 * Synchronet reader. A test describes the board in short text lines, Write turns them into
 * statistics files and file indexes, and the reader is then asked for the day's totals or for the
 * uploads since a moment. Nothing is on disk before Write, so damage to a file has to come after
 * it. Writer and reader are given the same fixed clock, except in the test that runs the board
 * tool, which goes by the real one. Unreadable files are expected to end the run with a code and a
 * line naming file and reason.
 */
#include "report/boards/synchronet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "board/synchronet.h"
#include "platform/dos/bytes.h"
#include "platform/dos/process.h"
#include "support/door_run.h"
#include "support/fresh_modules.h"

namespace {

using testsupport::ExitCodeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
namespace sbbs = board::synchronet;

// 2027-01-15 12:00:00, in UTC and as the door's local time.
constexpr std::int64_t kNowUnix = 1800014400;
const platform::pc::LocalTime kNowLocal{2027, 1, 15, 12, 0, 0, 0};
constexpr std::int64_t kDay = 86400;

report::Moment Now() { return {kNowUnix, kNowLocal}; }

// Holds the board in memory and its directory on disk. The reader is opened afresh by each helper
// call, so it sees the files as they are at that moment.
class SynchronetBoardTest : public testsupport::FreshModules {
 protected:
  void SetUp() override {
    FreshModules::SetUp();
    // The sink holds a pointer to this fixture, so TearDown has to take it away before the fixture
    // is gone.
    platform::dos::SetMessageSink([this](std::string_view l) { lines.emplace_back(l); });
    b = sbbs::EmptyBoard(kNowLocal);
    // EmptyBoard returns a whole new board, so the directory has to be set again each time one is
    // assigned.
    b.dir = dir.path();
  }
  void TearDown() override {
    platform::dos::SetMessageSink(nullptr);
    FreshModules::TearDown();
  }
  void Apply(std::initializer_list<std::string_view> keys) {
    // An empty result means the line was accepted; anything else is the complaint, which the
    // failure then shows. The assertion leaves only this helper, not the test that called it.
    for (std::string_view k : keys) ASSERT_EQ(sbbs::ApplyLine(b, k, kNowLocal, kNowUnix), "") << k;
  }
  void Write() { ASSERT_EQ(sbbs::WriteBoard(b), ""); }
  report::BoardTotals Totals() { return report::OpenSynchronetBoard(dir.path())->Totals(Now()); }
  std::vector<std::string> Uploads(std::string_view area, std::int64_t since = kNowUnix - kDay) {
    std::vector<std::string> names;
    // The local time is left empty, as the listing is chosen by the seconds alone. The count
    // returned must agree with the names handed to the callback.
    const std::size_t n = report::OpenSynchronetBoard(dir.path())
                              ->UploadsSince({since, {}}, area, [&](std::string_view name) { names.emplace_back(name); });
    EXPECT_EQ(n, names.size());
    return names;
  }
  // The run's end: its error number, and the line naming the file and the reason.
  std::pair<int, std::string> Failure(const std::function<void()>& f) {
    // Lines of an earlier run are dropped first, so that exactly two belong to this one. With any
    // other number a fixed text is returned, and the search for the reason fails instead of
    // reading past the end.
    lines.clear();
    const int code = ExitCodeOf(f);
    return {code, lines.size() == 2 ? lines[1] : std::string("(no reason line)")};
  }

  TempDir dir;
  sbbs::Board b;
  std::vector<std::string> lines;
};

void ExpectDay(const report::DayFigures& d, int files, int mb, int calls, const char* which) {
  EXPECT_EQ(d.Files, files) << which;
  EXPECT_EQ(d.MB, mb) << which;
  EXPECT_EQ(d.Calls, calls) << which;
}

TEST_F(SynchronetBoardTest, TodayIsTheSystemsFileAndYesterdayTheLineDatedToday) {
  // The nodes' files leave out FTP: the system's file is the one counted.
  Apply({"today = 65539 7 3M", "node 1 = 1 1 1M", "node 2 = 2 2 2M", "csts = today-2 90 9 9999999999",
         "csts = yesterday 80 8 8", "csts = today 12 4 2097151"});
  Write();
  const report::BoardTotals t = Totals();
  ExpectDay(t.Today, 7, 3, 3, "today (65539 calls wrap to 3)");
  // The line dated today holds the day before it; 2097151 bytes is 1 MB truncated.
  ExpectDay(t.Yesterday, 4, 1, 12, "yesterday");
}

// The figures under [Today] belong to the date in the system's file, not to the clock. Dated today
// they are today's, and yesterday's 12 calls come from csts.tab; dated yesterday the same 5 calls
// are yesterday's and today has none. With any other date both days are zero.
TEST_F(SynchronetBoardTest, ADayNotBegunYetMovesTheFiguresBack) {
  struct Case {
    const char* date;
    int todayCalls, yesterdayCalls;
  } cases[] = {
      {"today", 5, 12},
      // Before today's first call [Today] still counts yesterday, and csts.tab has no line for it yet.
      {"yesterday", 0, 5},
      {"today-2", 0, 0},
      {"Jan 16 2027", 0, 0},  // a clock set back
  };
  for (const Case& c : cases) {
    b = sbbs::EmptyBoard(kNowLocal);
    b.dir = dir.path();
    Apply({"today = 5 1 1M", "csts = yesterday 3 3 3", "csts = today 12 2 2097152"});
    // A plain date such as Jan 16 2027 goes in as it stands. The relative words are then applied
    // as a board line, because ApplyLine is given the clock they count from.
    b.system->date = c.date;
    if (const auto w = std::string_view(c.date); w.starts_with("today") || w == "yesterday")
      Apply({std::string("date = ") + c.date});
    Write();
    const report::BoardTotals t = Totals();
    EXPECT_EQ(t.Today.Calls, c.todayCalls) << c.date;
    EXPECT_EQ(t.Yesterday.Calls, c.yesterdayCalls) << c.date;
    // The board has one upload beside its 5 calls, so the files must come and go with the calls.
    EXPECT_EQ(t.Today.Files, c.todayCalls ? 1 : 0) << c.date;
  }
}

// Units are powers of 1024 in either case, with a B allowed after them: 1.5G is 1.5 * 1073741824 =
// 1610612736. Whole numbers must come back exact up to 2^64 - 1, which a double cannot hold. Text
// with no number, a sign, an unknown unit or something after the unit gives no value, and neither
// do nan, inf and numbers too large.
TEST(SynchronetByteCountTest, ReadsEachFormSynchronetWrites) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"0", 0},
      {"123456789012", 123456789012},
      {"18446744073709551615", 18446744073709551615u},
      {"2K", 2048},
      {"3M", 3145728},
      {"1.5G", 1610612736},
      {"7T", 7696581394432},
      {"1.23457e+06K", 1264199680},
      {"4.5e+06", 4500000},
      {" 2k ", 2048},
      {"2 K", 2048},
      {"1KB", 1024},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"abc", std::nullopt},
      {"-1K", std::nullopt},
      {"2X", std::nullopt},
      {"2K3", std::nullopt},
      {"1e400", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"16E", std::nullopt},  // 2^64: past any count
  };
  for (const Case& c : cases) EXPECT_EQ(report::synchronet::ParseByteCount(c.text), c.bytes) << '"' << c.text << '"';
}

TEST_F(SynchronetBoardTest, UploadBInAnyFormMakesMegabytes) {
  Apply({"today = 1 1 1.23457e+06K", "csts = today 1 1 0"});
  Write();
  // 1.23457e+06K is 1234570 * 1024 = 1264199680 bytes, or 1205.6 MB, and the fraction is dropped.
  EXPECT_EQ(Totals().Today.MB, 1205);
}

TEST_F(SynchronetBoardTest, TheIniIsReadBySectionKeyAndCaseAsSynchronetReadsIt) {
  Apply({"csts = today 1 1 1"});
  Write();
  // [Total] first, keys in other cases and without spaces, a comment, a repeated key: the first one counts.
  WriteFileBytes(dir / "ctrl/dsts.ini",
                 "; system statistics\r\nDATE=Fri Jan 15 2027\r\n[Total]\r\nLogons=999\r\n"
                 "[ today ]\r\n\tlogons=4\r\n\tUPLOADS = 2\r\n\tuploadb=2M\r\n\tLogons=77\r\n");
  const report::BoardTotals t = Totals();
  ExpectDay(t.Today, 2, 2, 4, "today");
}

// Code 2 stands for a file that is not there, 100 for one without the expected structure and 106
// for a value that cannot be read. Feb 29 2027 has the right form but 2027 is no leap year, so it
// is refused as a date.
TEST_F(SynchronetBoardTest, FilesNotAsSynchronetWritesThemEndTheRunNamingFileAndReason) {
  struct Case {
    const char* name;
    const char* file;   // under the board; empty: leave the board as written
    const char* bytes;  // nullptr: remove the file
    int code;
    const char* reason;
  } cases[] = {
      {"no dsts.ini", "ctrl/dsts.ini", nullptr, 2, "ctrl/dsts.ini: No such file"},
      {"no Date", "ctrl/dsts.ini", "[Today]\nLogons=1\n", 100, "no Date before its first section"},
      {"a Date of no day", "ctrl/dsts.ini", "Date = Feb 29 2027\n", 106, "Date = Feb 29 2027 is no date"},
      {"a Date of another form", "ctrl/dsts.ini", "Date = 2027-01-15\n", 106, "is no date such as Jan 01 2027"},
      {"a count that is no number", "ctrl/dsts.ini", "Date = Jan 15 2027\n[Today]\nLogons = 1x\n", 106,
       "[Today] Logons = 1x is no number"},
      {"bytes that are no count", "ctrl/dsts.ini", "Date = Jan 15 2027\n[Today]\nUploadB = lots\n", 106,
       "[Today] UploadB = lots is no byte count"},
      {"no csts.tab on a day begun", "ctrl/csts.tab", nullptr, 2, "ctrl/csts.tab: No such file"},
      {"csts.tab of another version", "ctrl/csts.tab", "Date,Logons,Uploads\n20270115,1,1\n", 100,
       "is not the heading Date\tLogons"},
      {"csts.tab without today's line", "ctrl/csts.tab", "Date\tLogons\tTimeon\tUploads\tUploadB\t\n20270114\t1\t0\t1\t1\n",
       100, "has no line dated 20270115"},
      {"a line cut short", "ctrl/csts.tab", "Date\tLogons\tTimeon\tUploads\tUploadB\t\n20270115\t1\t0\n", 106,
       "has no numbers for Logons, Uploads and UploadB"},
      {"a line without a date", "ctrl/csts.tab", "Date\tLogons\tTimeon\tUploads\tUploadB\t\nMonday\t1\t0\t1\t1\n",
       106, "\"Monday\t1\t0\t1\t1\" has no date YYYYMMDD first"},
  };
  for (const Case& c : cases) {
    // The board is built and written anew for each case, which undoes the damage the case before
    // it did.
    b = sbbs::EmptyBoard(kNowLocal);
    b.dir = dir.path();
    Apply({"today = 1 1 1", "csts = today 1 1 1"});
    Write();
    if (c.bytes)
      WriteFileBytes(dir / c.file, c.bytes);
    else
      ::unlink((dir / c.file).c_str());
    const auto [code, line] = Failure([&] { Totals(); });
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_NE(line.find(c.reason), std::string::npos) << c.name << ": " << line;
    // The full path has to appear as well, since dsts.ini is a name that the nodes' directories
    // use too.
    EXPECT_NE(line.find(dir / c.file), std::string::npos) << c.name << ": " << line;
  }
}

TEST_F(SynchronetBoardTest, AHugeOrFifoStatisticsFileIsRefusedNotRead) {
  Apply({"csts = today 1 1 1"});
  Write();
  // The file starts with a good date and goes on as one long comment, so its size alone, just over
  // 1 MiB, is the reason to refuse it.
  WriteFileBytes(dir / "ctrl/dsts.ini", "Date = Jan 15 2027\n" + std::string(1 << 20, ';'));
  auto [code, line] = Failure([&] { Totals(); });
  EXPECT_EQ(code, 100);
  EXPECT_NE(line.find("bytes long"), std::string::npos) << line;

  ::unlink((dir / "ctrl/dsts.ini").c_str());
  // The old file has to go first, as mkfifo fails on a name in use. Opening a FIFO that nobody
  // writes to would normally wait, so the reader has to notice what it is and end with code 5.
  ASSERT_EQ(::mkfifo((dir / "ctrl/dsts.ini").c_str(), 0600), 0);
  std::tie(code, line) = Failure([&] { Totals(); });
  EXPECT_EQ(code, 5) << line;
}

TEST_F(SynchronetBoardTest, ALongTableIsReadFromItsEnd) {
  // Ten years of days, today's last: only the tail is read, so no heading is seen there.
  for (int i = 3650; i >= 0; --i) b.closedDays.push_back({static_cast<std::uint32_t>(20000000 + i), 1, 0, 1, 1});
  b.closedDays.push_back({20270115, 42, 0, 3, 0});
  Write();
  EXPECT_EQ(Totals().Yesterday.Calls, 42);
}

// The edge belongs to the listing: a file of exactly that second is listed and one a second older
// is not. A moment after the newest file gives an empty list, and 0 gives all four.
TEST_F(SynchronetBoardTest, ListsFromTheFirstFileOfTheLast24HoursInFileOrder) {
  const std::int64_t since = kNowUnix - kDay;
  Apply({"file main = old.zip " + std::to_string(since - 1), "file main = edge.zip " + std::to_string(since),
         "file main = after.zip " + std::to_string(since + 1), "file main = last.zip now"});
  Write();
  EXPECT_EQ(Uploads("main"), (std::vector<std::string>{"edge.zip", "after.zip", "last.zip"}));
  // The code is the file's name lower-cased.
  EXPECT_EQ(Uploads("MAIN").size(), 3u);
  EXPECT_TRUE(Uploads("main", kNowUnix + 1).empty());
  EXPECT_EQ(Uploads("main", 0).size(), 4u);
}

TEST_F(SynchronetBoardTest, ARenewedFileIsListedAtTheEndWithItsNewTime) {
  // b.zip added two days ago, removed, and added again now: the index was rewritten without it and it came last.
  Apply({"file dls = a.zip now-172800", "file dls = c.zip now-90000", "file dls = d.zip now-3600",
         "file dls = b.zip now-60"});
  Write();
  // The 24 hours are 86400 seconds, so a.zip at 172800 and c.zip at 90000 fall out. The other two
  // keep the order of the index.
  EXPECT_EQ(Uploads("dls"), (std::vector<std::string>{"d.zip", "b.zip"}));
}

TEST_F(SynchronetBoardTest, AnEmptyAreaAndAnIncompleteLastRecordListOnlyWholeRecords) {
  // A record takes 128 bytes, so the 100 added after a.zip cannot make one and must not be listed.
  Apply({"area empty =", "file part = a.zip now-10", "tail part = 100"});
  Write();
  EXPECT_TRUE(Uploads("empty").empty());
  EXPECT_EQ(Uploads("part"), (std::vector<std::string>{"a.zip"}));
}

TEST_F(SynchronetBoardTest, TheSearchFindsTheFirstRecordAtOrAfterAnyMoment) {
  // Times with runs of equal ones and gaps, over several probe blocks.
  std::mt19937 rng(7);
  std::vector<std::uint32_t> times;
  std::uint32_t t = 1'000'000;
  // A step is often zero, so the times never fall but do repeat. The search has to stop at the
  // first of a run of equals, not at one in its middle.
  for (int i = 0; i < 300; ++i) times.push_back(t += static_cast<std::uint32_t>(rng() % 4 == 0 ? 0 : rng() % 50));
  for (std::size_t i = 0; i < times.size(); ++i)
    b.areas["mix"].files.push_back({"f" + std::to_string(i) + ".zip", times[i], 1, 1, 0});
  Write();
  for (std::int64_t since = times.front() - 1; since <= times.back() + 1; since += 3) {
    // The linear list and lower_bound give the expected answer: if the first match is record 120
    // of 300, 180 names must come back and the first must be f120.zip.
    const auto first = std::ranges::lower_bound(times, since) - times.begin();
    const std::vector<std::string> names = Uploads("mix", since);
    ASSERT_EQ(names.size(), times.size() - static_cast<std::size_t>(first)) << since;
    if (!names.empty()) {
      EXPECT_EQ(names.front(), "f" + std::to_string(first) + ".zip") << since;
    }
  }
}

TEST_F(SynchronetBoardTest, AMillionFileIndexListsItsLastDay) {
  // One a minute for about two years, the last 1440 in the last 24 hours.
  b.areas["huge"].files.push_back({"f.zip", static_cast<std::uint32_t>(kNowUnix - 999'999 * 60), 1, 1'000'000, 60});
  Write();
  const std::vector<std::string> names = Uploads("huge");
  ASSERT_EQ(names.size(), 1441u);
  EXPECT_EQ(names.front(), "f998559.zip");
  EXPECT_EQ(names.back(), "f999999.zip");
}

TEST_F(SynchronetBoardTest, AnAreaThatIsNotThereIsNamedWithThoseThatAre) {
  // Made in the order main, games, while the message and the list of areas give them sorted.
  Apply({"area main =", "area games ="});
  Write();
  auto [code, line] = Failure([&] { Uploads("warez"); });
  EXPECT_EQ(code, 2);
  EXPECT_NE(line.find("no file area warez on this board: the areas there are games, main"), std::string::npos) << line;
  EXPECT_EQ(report::SynchronetAreas(dir.path()), (std::vector<std::string>{"games", "main"}));

  // An area code becomes a file name under data/dirs, so one with path characters is refused with
  // code 3 as no code at all, not looked up and reported as missing.
  std::tie(code, line) = Failure([&] { Uploads("../../ctrl/dsts"); });
  EXPECT_EQ(code, 3);
  EXPECT_NE(line.find("is no area code"), std::string::npos) << line;

  ASSERT_EQ(::mkfifo((dir / "data/dirs/pipe.sid").c_str(), 0600), 0);
  std::tie(code, line) = Failure([&] { Uploads("pipe"); });
  EXPECT_EQ(code, 5) << line;
}

TEST_F(SynchronetBoardTest, WrittenFilesHoldTheLayoutsAtTheirOffsets) {
  const std::string name64(64, 'n');
  Apply({"file main = " + name64 + " 1800000000 5000000000", "csts = today 12 4 2097151"});
  Write();
  const std::string sid = ReadFile(dir / "data/dirs/main.sid");
  ASSERT_EQ(sid.size(), 128u);
  const std::span<const std::uint8_t> r(reinterpret_cast<const std::uint8_t*>(sid.data()), sid.size());
  // The size is split into 32 low bits and 16 high bits: 5000000000 is 1 * 2^32 + 705032704, so
  // the high part is 1.
  EXPECT_EQ(platform::dos::LoadLE<std::uint32_t>(r, 0), 5000000000u & 0xFFFFFFFF);
  EXPECT_EQ(platform::dos::LoadLE<std::uint16_t>(r, 4), 1);  // 5000000000 >> 32
  EXPECT_EQ(platform::dos::LoadLE<std::uint16_t>(r, 6), 0);
  EXPECT_EQ(platform::dos::LoadLE<std::uint32_t>(r, 16), 1800000000u);
  // 64 characters and the closing zero byte fill offsets 20 to 84.
  EXPECT_EQ(sid.substr(20, 65), name64 + '\0');
  // The longest name is listed whole.
  EXPECT_EQ(Uploads("main", 0), std::vector<std::string>{name64});

  const std::string csts = ReadFile(dir / "ctrl/csts.tab");
  // The heading and the one line take 128 bytes each, the newline being the last of them. The line
  // of the day therefore starts at byte 128.
  ASSERT_EQ(csts.size(), 256u);
  EXPECT_TRUE(csts.starts_with("Date\tLogons\tTimeon\tUploads\tUploadB\t"));
  EXPECT_EQ(csts.substr(128, 26), "20270115\t12\t0\t4\t2097151\t0\t");
  EXPECT_EQ(csts[255], '\n');
  EXPECT_NE(ReadFile(dir / "ctrl/dsts.ini").find("Date = Jan 15 2027\n"), std::string::npos);
}

TEST_F(SynchronetBoardTest, TheBoardToolWritesABoardTheReaderReads) {
  const auto [status, out] = testsupport::Shell(std::string(DAYTALLY_BOARD_BINARY) + " --synchronet " + dir.path() +
                                                " 'today = 3 2 5M' 'node 1 = 1 1 1' 'csts = today 9 1 0'"
                                                " 'file main = new.zip now-5' 'files main = 3 now-3 1'");
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(testsupport::Exists(dir / "node1/dsts.ini"));
  // The tool runs as a process of its own and goes by the real clock, so the moment is taken after
  // it has finished and its files cannot lie in the reader's future.
  const report::Moment now{static_cast<std::int64_t>(::time(nullptr)), platform::pc::CurrentClock().Local()};
  const auto board = report::OpenSynchronetBoard(dir.path());
  const report::BoardTotals t = board->Totals(now);
  ExpectDay(t.Today, 2, 5, 3, "today");
  EXPECT_EQ(t.Yesterday.Calls, 9);
  std::vector<std::string> names;
  board->UploadsSince({now.UnixSeconds - kDay, {}}, "main", [&](std::string_view n) { names.emplace_back(n); });
  // The line "files main = 3 now-3 1" makes three files a second apart, starting three seconds
  // ago, and they follow new.zip in the index.
  EXPECT_EQ(names, (std::vector<std::string>{"new.zip", "file.zip", "file1.zip", "file2.zip"}));

  const auto [badStatus, badOut] =
      testsupport::Shell(std::string(DAYTALLY_BOARD_BINARY) + " --synchronet " + dir.path() + " 'today = 3 x 5M'");
  EXPECT_EQ(badStatus, 2) << badOut;
  EXPECT_NE(badOut.find("bad value in: today = 3 x 5M"), std::string::npos) << badOut;
}

}  // namespace
