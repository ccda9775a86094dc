#include "report/check.h"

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
#include "platform/dos/process.h"
#include "platform/dos/settings.h"
#include "report/listing.h"
#include "report/statistics.h"

namespace report {
namespace {

// What a step reads, for the fixes below.
enum class Reads { kArgument, kSystem, kNodeConfig, kDropFile, kSettings, kNodeStatistics, kUploadLog };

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
    {Reads::kNodeConfig, platform::kDiskReadError, "a node configuration is 10000 bytes: write it again with the board's setup"},
    {Reads::kDropFile, 0, "the board writes the drop file before it starts the door; daytally-board DIR writes a sample"},
    {Reads::kDropFile, platform::kDiskReadError, "a drop file is 1453 bytes: the board writes it before it starts the door"},
    {Reads::kSettings, platform::kFileNotFound,
     "write it in the directory the board starts the door from: the title, the conference number and three "
     "switches, one a line (see daytally(1))"},
    {Reads::kSettings, platform::kInvalidNumericFormat, "the conference is a number from 0 to 255, on the line after the title"},
    {Reads::kNodeStatistics, platform::kDiskReadError, "a node's statistics file is 350 bytes; without the file the node adds nothing"},
    {Reads::kUploadLog, platform::kFileNotFound, "the board writes it at its first upload; an empty file will do until then"},
    {Reads::kUploadLog, platform::kAccessDenied, "the door's user must be able to read it"},
    {Reads::kSettings, platform::kAccessDenied, "the door's user must be able to read it"},
};

std::optional<std::string_view> FixFor(Reads step, int code) {
  for (const Fix& f : kFixes)
    if (f.step == step && f.code == code) return f.text;
  return std::nullopt;
}

class Checker {
 public:
  Checker() {
    platform::SetMessageSink([this](std::string_view line) { said_.emplace_back(line); });
    doorkit::SetRefusalSink([this](std::string_view message, std::string_view hostDetail) {
      said_.emplace_back(hostDetail.empty() ? platform::ProgramName() + ": " + std::string(message) : hostDetail);
    });
  }
  ~Checker() {
    platform::SetMessageSink(nullptr);
    doorkit::SetRefusalSink(nullptr);
  }

  // Runs one of the visit's own steps; what would have ended the visit is
  // one problem. False when the step failed.
  bool Step(Reads step, const std::function<void()>& run) {
    said_.clear();
    try {
      run();
      return true;
    } catch (const platform::ProcessExit& e) {
      Problem(Said(), FixFor(step, e.code));
      return false;
    }
  }

  void Problem(std::string line, std::optional<std::string_view> fix = std::nullopt) {
    if (fix) line += "; " + std::string(*fix);
    problems_.push_back(std::move(line));
  }

  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  // The lines the step's end said: the line in the sysop's terms that a
  // run-time error line is followed by, or the line itself.
  std::string Said() const {
    for (const std::string& line : said_)
      if (!line.starts_with("Runtime error ")) return line;
    return said_.empty() ? platform::ProgramName() + ": the visit would end here" : said_.front();
  }

  std::vector<std::string> said_;
  std::vector<std::string> problems_;
};

void CheckDirectory(Checker& check, const std::string& dosDir, std::string_view writes) {
  if (std::string problem = platform::CreateProblem(dosDir); !problem.empty())
    check.Problem(platform::ProgramName() + ": " + problem + "; the door writes " + std::string(writes) + " there");
}

// What a visit reads once the node's records are in: its line, the
// directories it writes to, and the report's files.
void CheckVisit(Checker& check, bool dropFileRead) {
  doorkit::KitState& k = doorkit::Kit();
  const std::string node = doorkit::DecimalText(k.NodeNumber);
  if (dropFileRead) {
    if (!doorkit::LocalMode()) {
      const auto base = static_cast<std::uint16_t>(doorkit::ParseNumberOrZero(k.NodeConfig.ComBaseText()));
      if (auto problem = platform::ComLineProblem(k.NodeConfig.ComPortNumber(), base))
        check.Problem(platform::ProgramName() + ": " + *problem);
    }
    if (k.DropInfo.CaptureOn()) CheckDirectory(check, k.NodeConfig.LogDirectory(), "the capture file KVCAP" + node + ".CAP");
  }
  CheckDirectory(check, k.NodeConfig.DataDirectory(), "the drop file back and MIDDLE.PCB");
  if (!check.Step(Reads::kNodeConfig, ReadReportConfig)) return;
  for (int n = 1; n <= Report().Config.NodeCount(); ++n) check.Step(Reads::kNodeStatistics, [n] { AddNodeStatistics(n); });
  check.Step(Reads::kUploadLog, [] {
    platform::RecordFile log;
    OpenUploadLog(log);
    log.Close();
  });
}

}  // namespace

int CheckNode(int argc, char** argv) {
  platform::ProcessInit(argc, argv);
  std::vector<std::string> settings = platform::SettingProblems(platform::SettingsLook::kWithoutOpening);
  Checker check;
  for (std::string& line : settings) check.Problem(std::move(line));

  // The report's settings are read from the working directory, whatever the node.
  check.Step(Reads::kSettings, ReadReportSettings);
  if (check.Step(Reads::kArgument, doorkit::CheckArgument) && check.Step(Reads::kSystem, doorkit::CheckSystemDirectory) &&
      check.Step(Reads::kNodeConfig, doorkit::LoadNodeConfig)) {
    CheckVisit(check, check.Step(Reads::kDropFile, doorkit::LoadDropFile));
  }

  for (const std::string& line : check.Problems()) std::printf("%s\n", platform::console::PlainText(line).c_str());
  const std::string node =
      platform::console::PlainText("node " + (platform::ArgCount() < 1 ? std::string("(none given)") : platform::Arg(1)));
  const std::size_t n = check.Problems().size();
  if (n == 0) {
    std::printf("%s: ready\n", node.c_str());
  } else {
    std::printf("%s: %zu problem%s\n", node.c_str(), n, n == 1 ? "" : "s");
  }
  std::fflush(stdout);
  return n == 0 ? 0 : 1;
}

}  // namespace report
