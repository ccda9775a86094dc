#include "report/check.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/session.h"
#include "platform/dos/com_wiring.h"
#include "platform/dos/console.h"
#include "platform/dos/dir_look.h"
#include "platform/dos/files.h"
#include "platform/dos/node_lock.h"
#include "platform/dos/process.h"
#include "platform/dos/run_log.h"
#include "platform/dos/settings.h"
#include "report/boards/enigma.h"
#include "report/boards/kinds.h"
#include "report/boards/native.h"
#include "report/statistics.h"

namespace report {
namespace {

// What a step reads, for the fixes below.
enum class Reads { kArgument, kSystem, kNodeConfig, kDropFile, kSettings, kNodeStatistics, kUploadLog, kBoard, kArea };

struct Fix {
  Reads step;
  int code;  // the exit code the visit would end with; 0 for a refusal
  std::string_view text;
};

// What the sysop can do about a step that fails, by the step and how the
// visit would end.
constexpr Fix kFixes[] = {
    {Reads::kArgument, 0, "the node is a number from 1 to 255, as the board passes it"},
    {Reads::kNodeConfig, 0, "check SYSTEM and the node number: the board writes CONFIG.<node> for each node"},
    {Reads::kNodeConfig, platform::dos::kDiskReadError, "a node configuration is 10000 bytes: write it again with the board's setup"},
    {Reads::kDropFile, 0, "the board writes the drop file before it starts the door; daytally-board DIR writes a sample"},
    {Reads::kDropFile, platform::dos::kDiskReadError, "a drop file is 1453 bytes: the board writes it before it starts the door"},
    {Reads::kSettings, platform::dos::kFileNotFound,
     "write it in the directory the board starts the door from: the title, the conference number and three "
     "switches, one a line (see daytally(1))"},
    {Reads::kSettings, platform::dos::kInvalidNumericFormat, "the conference is a number from 0 to 255, on the line after the title"},
    {Reads::kNodeStatistics, platform::dos::kDiskReadError, "a node's statistics file is 350 bytes; without the file the node adds nothing"},
    {Reads::kUploadLog, platform::dos::kFileNotFound, "the board writes it at its first upload; an empty file will do until then"},
    {Reads::kUploadLog, platform::dos::kAccessDenied, "the door's user must be able to read it"},
    {Reads::kSettings, platform::dos::kAccessDenied, "the door's user must be able to read it"},
    {Reads::kArea, platform::dos::kFileNotFound, "line 2 of DAYTALLY.CFG names the area the report lists: give one of these"},
    {Reads::kBoard, platform::dos::kAccessDenied, "the door's user must be able to read the board's files"},
};

std::optional<std::string> FixFor(Reads step, int code) {
  for (const Fix& f : kFixes)
    if (f.step == step && f.code == code) return std::string(f.text);
  return std::nullopt;
}

std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

// Who may read a file the door's user may not, as `ls -l` would tell.
std::string OwnerText(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + UserName(st.st_uid) + ", mode " + mode + "; the door runs as " + UserName(::geteuid());
}

bool IsDirectory(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a DOS path's drive is on this host, in the sysop's terms.
std::string DriveText(std::string_view dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return {};
  const char drive = static_cast<char>(dosPath[0] >= 'a' && dosPath[0] <= 'z' ? dosPath[0] - 'a' + 'A' : dosPath[0]);
  const std::string setting = std::string("DOOR_DRIVE_") + drive;
  const std::optional<std::string> value = platform::dos::GetEnv(setting);
  if (!value) return std::string(1, drive) + ": is / here (" + setting + " is not set)";
  return std::string(1, drive) + ": is " + *value + " here (" + setting + ")";
}

// A directory the node configuration names that is not there: which field it
// came from, where its drive is, and what to do.
std::optional<std::string> MissingDirectoryFix(std::string_view field, const std::string& dosDir) {
  const std::string host = platform::dos::AbsoluteHostPath(dosDir);
  if (IsDirectory(host)) return std::nullopt;
  const std::string config = "CONFIG." + doorkit::DecimalText(doorkit::Kit().NodeNumber);
  std::string fix = "the directory " + host + " does not exist: the " + std::string(field) + " field of " + config +
                    " gives " + dosDir;
  const std::string drive = DriveText(dosDir);
  if (!drive.empty()) fix += ", and " + drive;
  fix += "; correct the field with the board's setup";
  if (!drive.empty()) fix += ", or set DOOR_DRIVE_" + std::string(1, static_cast<char>(std::toupper(dosDir[0]))) +
                             " to the directory that is drive " + std::string(1, static_cast<char>(std::toupper(dosDir[0]))) + ":";
  return fix;
}

class Checker {
 public:
  Checker() {
    platform::dos::SetMessageSink([this](std::string_view line) { said_.emplace_back(line); });
    doorkit::SetRefusalSink([this](std::string_view message, std::string_view hostDetail) {
      said_.emplace_back(hostDetail.empty() ? platform::dos::ProgramName() + ": " + std::string(message) : hostDetail);
    });
  }
  ~Checker() {
    platform::dos::SetMessageSink(nullptr);
    doorkit::SetRefusalSink(nullptr);
  }

  // Runs one of the visit's own steps; what would have ended the visit is
  // one problem. False when the step failed. `better` may give a fix that
  // fits what is found on the host better than the step's own.
  using BetterFix = std::function<std::optional<std::string>(int code)>;
  bool Step(Reads step, const std::function<void()>& run, const BetterFix& better = nullptr) {
    said_.clear();
    try {
      run();
      return true;
    } catch (const platform::dos::ProcessExit& e) {
      std::optional<std::string> fix = better ? better(e.code) : std::nullopt;
      Problem(Said(), fix ? fix : FixFor(step, e.code));
      return false;
    }
  }

  void Problem(std::string line, std::optional<std::string> fix = std::nullopt) {
    if (fix) line += "; " + *fix;
    problems_.push_back(std::move(line));
  }

  // What a visit would quietly go without: said, but the node is ready.
  void Warning(std::string line, std::string_view fix) {
    warnings_.push_back(platform::dos::ProgramName() + ": warning: " + std::move(line) + "; " + std::string(fix));
  }

  const std::vector<std::string>& Problems() const { return problems_; }
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  // The lines the step's end said: the line in the sysop's terms that a
  // run-time error line is followed by, or the line itself.
  std::string Said() const {
    for (const std::string& line : said_)
      if (!line.starts_with("Runtime error ")) return line;
    return said_.empty() ? platform::dos::ProgramName() + ": the visit would end here" : said_.front();
  }

  std::vector<std::string> said_;
  std::vector<std::string> problems_;
  std::vector<std::string> warnings_;
};

// The host file a DOS path names, as a message shows it.
std::string Named(const std::string& dosPath) {
  const std::string host = platform::dos::AbsoluteHostPath(dosPath);
  return host == dosPath ? host : host + " (DOS path " + dosPath + ")";
}

// A fault that stops a read of the file, with who may read it when the door's user may not.
Checker::BetterFix AccessFix(Reads step, std::function<std::string()> dosPath) {
  return [step, dosPath = std::move(dosPath)](int code) -> std::optional<std::string> {
    if (code != platform::dos::kAccessDenied) return std::nullopt;
    const std::string owner = OwnerText(platform::dos::AbsoluteHostPath(dosPath()));
    const std::string fix = FixFor(step, code).value_or("the door's user must be able to read it");
    return owner.empty() ? fix : fix + " (" + owner + ")";
  };
}

// A node's statistics file the visit would pass over: the node then adds
// nothing to the day's totals, and nothing says so.
void CheckNodeStatistics(Checker& check, const NativeBoard& board, int n) {
  const std::string dos = board.NodeStatisticsPath(n);
  const std::string host = platform::dos::AbsoluteHostPath(dos);
  const std::string adds = "; node " + doorkit::DecimalText(n) + " adds nothing to the day's totals";
  const platform::dos::NameLook look = platform::dos::LookAtName(dos);
  switch (look.kind) {
    case platform::dos::NameLook::Kind::kNothing:  // a node with no file yet
    case platform::dos::NameLook::Kind::kRegular:
      return;
    case platform::dos::NameLook::Kind::kLinkToNothing:
      check.Warning(Named(dos) + ": a symbolic link to " + look.detail + ", which does not exist" + adds,
                    "point the link at the node's statistics file, or remove it");
      return;
    case platform::dos::NameLook::Kind::kNotRegular:
      check.Warning(Named(dos) + ": " + look.detail + adds, "put the node's 350-byte statistics file in its place");
      return;
    case platform::dos::NameLook::Kind::kUnreadable:
      check.Warning(Named(dos) + ": " + look.detail + adds,
                    "the door's user must be able to read it (" + OwnerText(host) + ")");
      return;
  }
}

// An upload log whose records are all dated otherwise than MM-DD-YY lists
// nothing, however recent its uploads.
void CheckUploadDates(Checker& check, const NativeBoard& board, platform::dos::RecordFile& log) {
  const UploadDates dates = LookAtUploadDates(log);
  if (!dates.dayFirst.empty()) {
    check.Warning(Named(board.UploadLogPath()) + ": a record is dated \"" + dates.dayFirst +
                      "\", which has no month first: DD-MM-YY? Its uploads are never listed as ones of the last 24 hours",
                  "the board must write the upload log's dates as MM-DD-YY, as 12-31-26");
    return;
  }
  if (!dates.anyRecord || dates.anyDated) return;
  check.Warning(Named(board.UploadLogPath()) +
                    ": no record has its date written MM-DD-YY (the first says \"" + dates.firstDate +
                    "\"), so no upload is listed as one of the last 24 hours",
                "the board must write the upload log's dates as MM-DD-YY, as 12-31-26");
}

void CheckDirectory(Checker& check, const std::string& dosDir, std::string_view writes) {
  if (std::string problem = platform::dos::CreateProblem(dosDir); !problem.empty())
    check.Problem(platform::dos::ProgramName() + ": " + problem + "; the door writes " + std::string(writes) + " there");
}

// The ENiGMA½ database knows only the areas that have held a file: another
// name may be an area the board has that is empty yet, so it is a warning.
void CheckEnigmaArea(Checker& check, const OtherBoardSetting& board, const std::string& area) {
  const std::vector<std::string> areas = EnigmaAreas(board.dir);
  for (const std::string& a : areas)
    if (a == area) return;
  std::string known;
  for (const std::string& a : areas) known += (known.empty() ? "" : ", ") + a;
  check.Warning("no file went into the area \"" + area + "\" (line 2 of DAYTALLY.CFG) on the ENiGMA\xAB board at " +
                    board.dir + ", so none is listed; the areas with files are " + (known.empty() ? "none" : known),
                "give the area tag of one of the board's file areas, as its config.hjson names it");
}

// Another board's records, read as a visit reads them: its day's figures,
// then the area's uploads of the last 24 hours.
void CheckOtherBoard(Checker& check, const OtherBoardSetting& other) {
  std::unique_ptr<Board> board;
  if (!check.Step(Reads::kBoard, [&] { board = OpenBoard(other.kind, other.dir); })) return;
  const platform::pc::WallTime now = platform::pc::CurrentClock().Wall();
  const Moment at{now.unixSeconds, now.local};
  if (!check.Step(Reads::kBoard, [&] { board->Totals(at); })) return;
  ReportSettings settings;
  settings.AreaName = Report().Settings.AreaName;
  const Moment since{now.unixSeconds - 86'400, DayBefore(now.local)};
  if (!check.Step(Reads::kArea, [&] { board->UploadsSince(since, settings.AreaName, [](std::string_view) {}); })) return;
  if (other.kind == "enigma") CheckEnigmaArea(check, other, settings.AreaName);
}

// What a visit reads once the node's records are in: its line, the
// directories it writes to, and the report's files.
void CheckVisit(Checker& check, bool dropFileRead) {
  doorkit::KitState& k = doorkit::Kit();
  const std::string node = doorkit::DecimalText(k.NodeNumber);
  if (dropFileRead) {
    if (!doorkit::LocalMode()) {
      const auto base = static_cast<std::uint16_t>(doorkit::ParseNumberOrZero(k.NodeConfig.ComBaseText()));
      if (auto problem = platform::dos::ComLineProblem(k.NodeConfig.ComPortNumber(), base))
        check.Problem(platform::dos::ProgramName() + ": " + *problem);
    }
    if (k.Caller.CaptureOn) CheckDirectory(check, k.NodeConfig.LogDirectory(), "the capture file KVCAP" + node + ".CAP");
  }
  CheckDirectory(check, k.NodeConfig.DataDirectory(), "the drop file back and MIDDLE.PCB");
  if (const std::optional<OtherBoardSetting> other = OtherBoard()) {
    CheckOtherBoard(check, *other);
    return;
  }
  // The report's own read of the node configuration, as a visit makes it.
  std::unique_ptr<NativeBoard> board;
  if (!check.Step(Reads::kNodeConfig, [&board] { board = NativeBoard::Open(doorkit::ConfigPath()); })) return;
  BoardTotals totals;
  for (int n = 1; n <= board->NodeCount(); ++n) {
    if (check.Step(Reads::kNodeStatistics, [&board, &totals, n] { board->AddNodeStatistics(n, totals); }))
      CheckNodeStatistics(check, *board, n);
  }
  const std::string logDir = board->LogDirectory();
  const std::string logPath = board->UploadLogPath();
  check.Step(
      Reads::kUploadLog,
      [&check, &board] {
        platform::dos::RecordFile log;
        board->OpenUploadLog(log);
        CheckUploadDates(check, *board, log);
        log.Close();
      },
      [logDir, access = AccessFix(Reads::kUploadLog, [logPath] { return logPath; })](int code) {
        if (code == platform::dos::kFileNotFound || code == platform::dos::kPathNotFound)
          if (auto fix = MissingDirectoryFix("log directory", logDir)) return fix;
        return access(code);
      });
  if (const pid_t holder = platform::dos::NodeHolderNow(doorkit::LockPath()))
    check.Warning("node " + node + " is in use now: another door holds " +
                      platform::dos::AbsoluteHostPath(doorkit::LockPath()) + platform::dos::HolderText(holder),
                  "a visit started now is turned away; it is ready once that visit ends (give each listener a node of its own)");
}

}  // namespace

int CheckNode(int argc, char** argv) {
  platform::dos::ProcessInit(argc, argv);
  std::vector<std::string> settings = platform::dos::SettingProblems(platform::dos::SettingsLook::kWithoutOpening);
  Checker check;
  for (std::string& line : settings) check.Problem(std::move(line));
  if (std::optional<std::string> log = platform::dos::GetEnv("DOOR_LOG"))
    if (std::string problem = platform::dos::RunLogProblem(*log); !problem.empty()) {
      if (*log == "syslog")
        check.Warning("DOOR_LOG=\"syslog\": no system log takes lines (" + problem + "); visits' run-log lines are lost",
                      "start the system's log daemon (rsyslog, or systemd-journald, which listen there), or set DOOR_LOG "
                      "to a file");
      else
        check.Warning("DOOR_LOG=\"" + *log + "\" cannot be written (" + problem + "); visits run without their run log",
                      "make its directory, give a file the door's user may append to, or set DOOR_LOG=syslog");
    }

  // The report's settings are read from the working directory, whatever the node.
  check.Step(Reads::kSettings, ReadReportSettings, AccessFix(Reads::kSettings, [] { return std::string("DAYTALLY.CFG"); }));
  if (check.Step(Reads::kArgument, doorkit::CheckArgument) && check.Step(Reads::kSystem, doorkit::CheckSystemDirectory) &&
      check.Step(Reads::kNodeConfig, doorkit::LoadNodeConfig, AccessFix(Reads::kNodeConfig, doorkit::ConfigPath))) {
    const auto dropFix = [access = AccessFix(Reads::kDropFile, doorkit::DropFilePath)](int code) -> std::optional<std::string> {
      if (const std::optional<std::string> drop = platform::dos::GetEnv(doorkit::kDropSetting)) {
        if (code == 0 && !platform::dos::FileExists(*drop)) return "DOOR_DROP names the drop file the board writes for the door (ENiGMA\xAB: {dropFilePath}); "
                              "the board writes it before it starts the door";
        if (code == 0) return "DOOR_DROP must name the drop file the board wrote for this node, of the form its name says";
        return access(code);
      }
      if (code == 0)
        if (auto fix = MissingDirectoryFix("data directory", doorkit::Kit().NodeConfig.DataDirectory())) return fix;
      return access(code);
    };
    CheckVisit(check, check.Step(Reads::kDropFile, doorkit::LoadDropFile, dropFix));
  }

  for (const std::string& line : check.Problems()) std::printf("%s\n", platform::dos::console::PlainText(line).c_str());
  for (const std::string& line : check.Warnings()) std::printf("%s\n", platform::dos::console::PlainText(line).c_str());
  const std::string node =
      platform::dos::console::PlainText("node " + (platform::dos::ArgCount() < 1 ? std::string("(none given)") : platform::dos::Arg(1)));
  const std::size_t n = check.Problems().size();
  const std::size_t w = check.Warnings().size();
  if (n == 0 && w > 0) {
    std::printf("%s: ready, %zu warning%s\n", node.c_str(), w, w == 1 ? "" : "s");
  } else if (n == 0) {
    std::printf("%s: ready\n", node.c_str());
  } else {
    std::printf("%s: %zu problem%s\n", node.c_str(), n, n == 1 ? "" : "s");
  }
  std::fflush(stdout);
  return n == 0 ? 0 : 1;
}

}  // namespace report
