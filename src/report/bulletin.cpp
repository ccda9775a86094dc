#include "report/bulletin.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/output.h"
#include "doorkit/session.h"
#include "doorkit/video.h"
#include "platform/dos/console.h"
#include "platform/dos/files.h"
#include "platform/dos/pc_text.h"
#include "platform/dos/process.h"
#include "platform/dos/settings.h"
#include "report/listing.h"
#include "report/screen.h"
#include "report/statistics.h"

namespace report {
namespace {

// What a refusal or a wrong setting ends a bulletin with: a timer's run that
// wrote nothing must show as failed, where a visit's refusal ends with 0.
constexpr int kNotWritten = 1;

void SayOnStderr(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The visit's own reading steps up to the board's figures, with nobody on a
// line and no sysop's screen: what goes to the caller is only collected, and
// every message goes to stderr.
void CollectWithoutCaller(std::string_view terminalMode) {
  const std::vector<std::string> problems = platform::dos::SettingProblems(platform::dos::SettingsLook::kWithoutOpening);
  for (const std::string& problem : problems) SayOnStderr(problem);
  if (!problems.empty()) platform::dos::Halt(kNotWritten);
  doorkit::SetRefusalSink([](std::string_view message, std::string_view hostDetail) {
    SayOnStderr(hostDetail.empty() ? platform::dos::ProgramName() + ": " + std::string(message) : std::string(hostDetail));
    platform::dos::Halt(kNotWritten);
  });
  platform::dos::console::ConsoleReset();
  doorkit::VideoInit();
  doorkit::CheckArgument();
  doorkit::CheckSystemDirectory();
  doorkit::LoadNodeConfig();
  doorkit::KitState& k = doorkit::Kit();
  k.Caller = doorkit::NobodyYet();
  k.Caller.LocalMode = true;
  k.TerminalMode = terminalMode;
  CollectStatistics();
}

std::string TwoDigits(int n) { return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)}; }

// The run's moment as ISO 8601 with the zone's offset from UTC, which the
// local time and the seconds since 1970 give between them.
std::string IsoTime(const Moment& m) {
  using namespace std::chrono;
  const platform::pc::LocalTime& t = m.Local;
  const sys_days day{year{t.year} / month{static_cast<unsigned>(t.month)} / std::chrono::day{static_cast<unsigned>(t.day)}};
  const std::int64_t localSeconds =
      std::int64_t{day.time_since_epoch().count()} * 86'400 + t.hour * 3600 + t.minute * 60 + t.second;
  const std::int64_t offsetMinutes = (localSeconds - m.UnixSeconds) / 60;
  const std::int64_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return std::to_string(t.year) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day) + "T" + TwoDigits(t.hour) +
         ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) + (offsetMinutes < 0 ? "-" : "+") +
         TwoDigits(static_cast<int>(magnitude / 60)) + ":" + TwoDigits(static_cast<int>(magnitude % 60));
}

std::string Quoted(std::string_view bytes) { return "\"" + JsonText(bytes) + "\""; }

std::string DayObject(const DayFigures& d) {
  return "{\"calls\":" + std::to_string(d.Calls) + ",\"files\":" + std::to_string(d.Files) +
         ",\"mb\":" + std::to_string(d.MB) + "}";
}

}  // namespace

std::string JsonText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else if (b < 0x80) {
      out += c;
    } else {
      out += platform::dos::GlyphText(b);
    }
  }
  return out;
}

int WriteBulletin(std::string_view file, BulletinText text, int argc, char** argv) {
  bool written = false;
  try {
    platform::dos::ProcessInit(argc, argv);
    CollectWithoutCaller(text == BulletinText::kAnsi ? doorkit::kTerminalAnsi : doorkit::kTerminalAscii);
    std::vector<std::string> rows;
    ListUploads([&rows](std::string_view row) { rows.emplace_back(row); });
    Report().UploadsFound = !rows.empty();
    // A bulletin always shows the figures: the board shows it whether or not
    // anything was uploaded, so "always show" is the visit's alone.
    std::string screen;
    doorkit::SetCallerBytesSink([&screen](std::string_view bytes) { screen.append(bytes); });
    DrawStatisticsScreen(rows, EndOfScreen::kNoPrompt);
    doorkit::SetCallerBytesSink(nullptr);
    platform::dos::RecordFile out;
    out.Replace(file);
    out.Write(std::span(reinterpret_cast<const std::uint8_t*>(screen.data()), screen.size()));
    out.Close();
    written = true;
    return platform::dos::Finish(0);
  } catch (const platform::dos::ProcessExit& e) {
    // An end the kit takes as orderly (a visit's time used up, say) has still
    // left the bulletin unwritten: the timer's run must not pass as done.
    if (e.code != 0 || written) return e.code;
    SayOnStderr(platform::dos::ProgramName() + ": the screen ended before it was written; " + std::string(file) +
                " is left as it was");
    return kNotWritten;
  } catch (const std::bad_alloc&) {
    SayOnStderr(platform::dos::ProgramName() + ": out of memory; " + std::string(file) + " is left as it was");
    return kNotWritten;
  }
}

int PrintJson(int argc, char** argv) {
  try {
    platform::dos::ProcessInit(argc, argv);
    CollectWithoutCaller(doorkit::kTerminalAscii);
    const ReportState& r = Report();
    std::string uploads;
    r.Source->UploadsSince(r.Since, r.Area, [&uploads](std::string_view name) {
      if (!uploads.empty()) uploads += ",";
      uploads += Quoted(ListedName(name));
    });
    const std::string json = "{\"board\":" + Quoted(r.Kind) + ",\"area\":" + Quoted(r.Area) +
                             ",\"title\":" + Quoted(std::string_view(r.Settings.ConferenceTitle)) +
                             ",\"today\":" + DayObject(r.Totals.Today) + ",\"yesterday\":" +
                             DayObject(r.Totals.Yesterday) + ",\"uploads\":[" + uploads + "],\"generated\":\"" +
                             IsoTime(r.Now) + "\"}\n";
    if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
      SayOnStderr(platform::dos::ProgramName() + ": the JSON could not be written to stdout");
      platform::dos::Halt(kNotWritten);
    }
    return platform::dos::Finish(0);
  } catch (const platform::dos::ProcessExit& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    SayOnStderr(platform::dos::ProgramName() + ": out of memory");
    return kNotWritten;
  }
}

}  // namespace report
