#include "board/board.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "doorkit/records.h"
#include "platform/dos/bytes.h"
#include "platform/dos/counted_string.h"

namespace board {
namespace {

constexpr std::size_t kNodeStatsSize = 350;
constexpr std::size_t kUploadRecordSize = 151;

std::string Trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// Values may carry bytes that a text file cannot: \e is ESC, \xHH any byte, \\ a backslash.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'e') {
      out += '\x1b';
    } else if (c == 'x' && i + 2 < s.size()) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + std::min(s.size(), i + 3), v, 16);
      if (ec == std::errc{} && p == s.data() + i + 3) {
        out += static_cast<char>(v);
        i += 2;
      } else {
        out += "\\x";
      }
    } else if (c == '\\') {
      out += '\\';
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

std::string Two(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

std::int64_t DaysOf(const platform::LocalTime& t) {
  using namespace std::chrono;
  return sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}}
      .time_since_epoch()
      .count();
}

std::string DateOfDays(std::int64_t days) {
  using namespace std::chrono;
  year_month_day d{sys_days{std::chrono::days{days}}};
  return Two(static_cast<int>(static_cast<unsigned>(d.month()))) + "-" +
         Two(static_cast<int>(static_cast<unsigned>(d.day()))) + "-" + Two(static_cast<int>(d.year()));
}

std::string ResolveDate(std::string_view word, const platform::LocalTime& now) {
  if (word == "today") return DateOfDays(DaysOf(now));
  if (word == "yesterday") return DateOfDays(DaysOf(now) - 1);
  return std::string(word);
}

std::string ResolveTime(std::string_view word, const platform::LocalTime& now) {
  if (word.substr(0, 3) != "now") return std::string(word);
  int secs = now.hour * 3600 + now.minute * 60 + now.second;
  if (word.size() > 3) {
    int minutes = 0;
    std::from_chars(word.data() + 4, word.data() + word.size() - (word.back() == 'm' ? 1 : 0), minutes);
    secs += (word[3] == '-' ? -minutes : minutes) * 60;
  }
  secs = std::clamp(secs, 0, 86399);
  return Two(secs / 3600) + ":" + Two(secs / 60 % 60) + ":" + Two(secs % 60);
}

template <typename T>
bool Number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

bool Bool(std::string_view s, bool& out) {
  if (s == "1" || s == "yes" || s == "on" || s == "true") return out = true, true;
  if (s == "0" || s == "no" || s == "off" || s == "false") return out = false, true;
  return false;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> w;
  std::istringstream in{std::string(s)};
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

std::string SettingLine(Board& b, std::size_t index, std::string_view value) {
  if (b.settingsLines.size() <= index) b.settingsLines.resize(index + 1);
  b.settingsLines[index] = std::string(value);
  return {};
}

bool WriteFile(const std::string& path, const void* data, std::size_t size, std::string& err) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) err = "cannot write " + path + ": " + std::strerror(errno);
  return static_cast<bool>(out);
}

}  // namespace

Board SampleBoard(const platform::LocalTime& now) {
  Board b;
  b.nodeCount = 3;
  b.stats[1] = {12, 5, 3 * 1048576 + 100, 9, 4, 2 * 1048576};
  b.stats[2] = {7, 2, 1048575, 11, 6, 5 * 1048576 + 7};
  b.stats[3] = {3, 1, 1048576, 2, 0, 0};
  b.macros[0] = "@X0EThanks for calling, the sysop is here!";
  b.macros[1] = "@X0AYou have a few minutes left.";
  b.settingsLines = {"Main Board", "1", "Y", "Y", "N"};
  const char* lines[] = {
      "upload = yesterday now-120m 1 C:\\FILES\\OLDNEWS.TXT",
      "upload = yesterday now+1m 1 C:\\FILES\\doom2wad.zip",
      "upload = yesterday now+2m 2 C:\\FILES\\OTHER.ARJ",
      "upload = yesterday now+3m 1 C:\\FILES\\readme.txt",
      "upload = yesterday now+10m 1 D:\\UPLOADS\\PKZ204G.EXE",
      "upload = today now-300m 1 D:\\UPLOADS\\TELIX322.ZIP",
      "upload = today now-200m 2 D:\\UPLOADS\\QMODEM.ZIP",
      "upload = today now-100m 1 D:\\UPLOADS\\ansiart.lzh",
      "upload = today now-50m 1 D:\\UPLOADS\\FD204.ZIP",
      "upload = today now-10m 1 D:\\UPLOADS\\BWAVE.ZIP",
  };
  for (const char* l : lines) ApplyLine(b, l, now);
  return b;
}

std::string ApplyLine(Board& b, std::string_view rawLine, const platform::LocalTime& now) {
  std::string line = Trim(rawLine);
  if (line.empty() || line[0] == '#') return {};
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) return "expected key = value: " + line;
  std::string key = Trim(std::string_view(line).substr(0, eq));
  std::string value = Unescape(Trim(std::string_view(line).substr(eq + 1)));
  std::vector<std::string> keyWords = Words(key);
  if (keyWords.empty()) return "missing key";
  const std::string& k = keyWords[0];
  int index = 0;
  if (keyWords.size() > 1 && !Number(keyWords[1], index)) return "bad index in " + key;
  bool ok = true;
  auto u8 = [&](std::uint8_t& f) {
    unsigned v = 0;
    ok = Number(value, v) && v <= 255;
    if (ok) f = static_cast<std::uint8_t>(v);
  };
  if (k == "node") ok = Number(value, b.node);
  else if (k == "nodes") ok = Number(value, b.nodeCount);
  else if (k == "data_dir") b.dataDirectory = value;
  else if (k == "log_dir") b.logDirectory = value;
  else if (k == "com_port") u8(b.comPort);
  else if (k == "com_irq") u8(b.comIrq);
  else if (k == "com_base") b.comBase = value;
  else if (k == "com_vector") b.comVector = value;
  else if (k == "status_fg") u8(b.statusForeground);
  else if (k == "status_bg") u8(b.statusBackground);
  else if (k == "paged_fg") u8(b.pagedForeground);
  else if (k == "local_no_colour") ok = Bool(value, b.localNoColour);
  else if (k == "macro") {
    ok = index >= 1 && index <= 20;
    if (ok) b.macros[static_cast<std::size_t>(index - 1)] = value;
  }
  else if (k == "user") b.userName = value;
  else if (k == "second_line") b.userSecondLine = value;
  else if (k == "access") b.conferenceAccess = value;
  else if (k == "security") u8(b.securityLevel);
  else if (k == "ul_count") ok = Number(value, b.uploadCount);
  else if (k == "dl_count") ok = Number(value, b.downloadCount);
  else if (k == "ul_amount") ok = Number(value, b.uploadAmount);
  else if (k == "dl_amount") ok = Number(value, b.downloadAmount);
  else if (k == "time_allowed") ok = Number(value, b.timeAllowedSecs);
  else if (k == "status_bar") ok = Bool(value, b.statusBarOn);
  else if (k == "capture") ok = Bool(value, b.captureOn);
  else if (k == "flag_s") ok = Bool(value, b.flagS);
  else if (k == "flag_c") ok = Bool(value, b.flagC);
  else if (k == "flag_f") ok = Bool(value, b.flagF);
  else if (k == "paged") ok = Bool(value, b.sysopPaged);
  else if (k == "graphics") b.graphicsMode = value;
  else if (k == "local") ok = Bool(value, b.localMode);
  else if (k == "baud") ok = Number(value, b.baudRate);
  else if (k == "drop_size") ok = Number(value, b.dropFileSize) && b.dropFileSize >= doorkit::DoorInfoRecord::kSize;
  else if (k == "stats") {
    std::vector<std::string> w = Words(value);
    NodeStats s;
    ok = index >= 1 && w.size() == 6 && Number(w[0], s.todayCalls) && Number(w[1], s.todayFiles) &&
         Number(w[2], s.todayBytes) && Number(w[3], s.yesterdayCalls) && Number(w[4], s.yesterdayFiles) &&
         Number(w[5], s.yesterdayBytes);
    if (ok) b.stats[index] = s;
  }
  else if (k == "no_stats") { b.stats.erase(index); }
  else if (k == "upload") {
    std::vector<std::string> w = Words(value);
    Upload up;
    ok = w.size() >= 4 && Number(w[2], up.conference);
    if (ok) {
      up.date = ResolveDate(w[0], now);
      up.time = ResolveTime(w[1], now);
      std::size_t at = value.find(w[3], value.find(w[2], value.find(w[1]) + w[1].size()) + w[2].size());
      up.path = value.substr(at);
      b.uploads.push_back(up);
    }
  }
  else if (k == "filler") {
    // COUNT DATE TIME CONFERENCE PATH: a run of identical records, for logs of realistic size.
    std::vector<std::string> w = Words(value);
    std::size_t count = 0;
    Upload up;
    ok = w.size() == 5 && Number(w[0], count) && Number(w[3], up.conference);
    if (ok) {
      up.date = ResolveDate(w[1], now);
      up.time = ResolveTime(w[2], now);
      up.path = w[4];
      b.uploads.insert(b.uploads.end(), count, up);
    }
  }
  else if (k == "clear_uploads") b.uploads.clear();
  else if (k == "upload_tail") {
    std::size_t n = 0;
    ok = Number(value, n) && n < kUploadRecordSize;
    if (ok) b.uploadLogTail = n;
  }
  else if (k == "settings") ok = Bool(value, b.writeSettings);
  else if (k == "title") return SettingLine(b, 0, value);
  else if (k == "conference") return SettingLine(b, 1, value);
  else if (k == "always_show") return SettingLine(b, 2, value);
  else if (k == "pause_at_end") return SettingLine(b, 3, value);
  else if (k == "clear_screen") return SettingLine(b, 4, value);
  else if (k == "settings_lines") {
    b.settingsLines.clear();
    std::size_t start = 0;
    for (std::size_t bar; (bar = value.find('|', start)) != std::string::npos; start = bar + 1)
      b.settingsLines.push_back(value.substr(start, bar - start));
    b.settingsLines.push_back(value.substr(start));
  }
  else return "unknown key: " + k;
  return ok ? std::string{} : "bad value for " + key + ": " + value;
}

std::string ApplyDescription(Board& b, std::string_view text, const platform::LocalTime& now) {
  std::istringstream in{std::string(text)};
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (std::string err = ApplyLine(b, line, now); !err.empty()) return "line " + std::to_string(n) + ": " + err;
  }
  return {};
}

std::string WriteBoard(const Board& b) {
  std::string err;
  ::mkdir(b.dir.c_str(), 0777);
  const std::string dataDir = b.dataDirectory.empty() ? b.dir : b.dataDirectory;
  const std::string logDir = b.logDirectory.empty() ? b.dir : b.logDirectory;

  for (int n = 1; n <= std::max(b.nodeCount, b.node); ++n) {
    doorkit::BbsConfigRecord cfg;
    cfg.SetDataDirectory(dataDir);
    cfg.SetLogDirectory(logDir);
    cfg.SetComPortNumber(b.comPort);
    cfg.SetComIrq(b.comIrq);
    cfg.SetComBaseText(b.comBase);
    cfg.SetComVectorText(b.comVector);
    cfg.SetNodeCount(static_cast<std::uint8_t>(b.nodeCount));
    cfg.SetStatusForeground(b.statusForeground);
    cfg.SetStatusBackground(b.statusBackground);
    cfg.SetPagedForeground(b.pagedForeground);
    cfg.SetLocalNoColour(b.localNoColour);
    for (int m = 1; m <= 20; ++m) cfg.SetSysopMacro(m, b.macros[static_cast<std::size_t>(m - 1)]);
    if (!WriteFile(b.dir + "/CONFIG." + std::to_string(n), cfg.bytes.data(), cfg.bytes.size(), err)) return err;

    doorkit::DoorInfoRecord drop;
    drop.SetUserName(b.userName);
    drop.SetUserSecondLine(b.userSecondLine);
    drop.SetConferenceAccess(b.conferenceAccess);
    drop.SetSecurityLevel(b.securityLevel);
    drop.SetUploadCount(b.uploadCount);
    drop.SetDownloadCount(b.downloadCount);
    drop.SetUploadAmount(b.uploadAmount);
    drop.SetDownloadAmount(b.downloadAmount);
    drop.SetTimeAllowedSecs(b.timeAllowedSecs);
    drop.SetStatusBarOn(b.statusBarOn);
    drop.SetCaptureOn(b.captureOn);
    drop.SetFlagS(b.flagS);
    drop.SetFlagC(b.flagC);
    drop.SetFlagF(b.flagF);
    drop.SetSysopPaged(b.sysopPaged);
    drop.SetGraphicsMode(b.graphicsMode);
    drop.SetLocalMode(b.localMode);
    drop.SetBaudRate(b.baudRate);
    std::vector<std::uint8_t> dropBytes(drop.bytes.begin(), drop.bytes.end());
    dropBytes.resize(b.dropFileSize, 0);
    if (!WriteFile(dataDir + "/KVDOOR." + std::to_string(n), dropBytes.data(), dropBytes.size(), err)) return err;
  }

  for (const auto& [n, s] : b.stats) {
    std::array<std::uint8_t, kNodeStatsSize> rec{};
    platform::StoreLE<std::int16_t>(rec, 0x0A, s.todayCalls);
    platform::StoreLE<std::int16_t>(rec, 0x10, s.todayFiles);
    platform::StoreLE<std::int32_t>(rec, 0x16, s.todayBytes);
    platform::StoreLE<std::int16_t>(rec, 0x68, s.yesterdayCalls);
    platform::StoreLE<std::int16_t>(rec, 0x70, s.yesterdayFiles);
    platform::StoreLE<std::int32_t>(rec, 0x76, s.yesterdayBytes);
    if (!WriteFile(dataDir + "/BBS" + std::to_string(n) + ".DAT", rec.data(), rec.size(), err)) return err;
  }

  std::vector<std::uint8_t> log;
  log.reserve(b.uploads.size() * kUploadRecordSize + kUploadRecordSize);
  for (const Upload& u : b.uploads) {
    std::array<std::uint8_t, kUploadRecordSize> rec{};
    platform::WriteCountedField(rec, 0x00, 61, u.path);
    platform::WriteCountedField(rec, 0x3D, 9, u.date);
    platform::WriteCountedField(rec, 0x46, 9, u.time);
    platform::StoreLE<std::int32_t>(rec, 0x8D, u.conference);
    log.insert(log.end(), rec.begin(), rec.end());
  }
  if (b.uploadLogTail) log.resize(log.size() + *b.uploadLogTail, 0);
  if (!WriteFile(logDir + "/UPLOAD.DAT", log.data(), log.size(), err)) return err;

  if (b.writeSettings) {
    std::string cfg;
    for (const std::string& l : b.settingsLines) cfg += l + "\r\n";
    if (!WriteFile(b.dir + "/DAYTALLY.CFG", cfg.data(), cfg.size(), err)) return err;
  }
  return {};
}

std::string DescriptionHelp() {
  return "node, nodes, data_dir, log_dir, com_port, com_irq, com_base, com_vector,\n"
         "status_fg, status_bg, paged_fg, local_no_colour, macro N,\n"
         "user, second_line, access, security, ul_count, dl_count, ul_amount, dl_amount,\n"
         "time_allowed, status_bar, capture, flag_s, flag_c, flag_f, paged, graphics, local,\n"
         "baud, drop_size, stats N = calls files bytes ycalls yfiles ybytes, no_stats N,\n"
         "upload = DATE TIME CONFERENCE PATH (DATE: today|yesterday|MM-DD-YY; TIME: HH:MM:SS|now[+-]Nm),\n"
         "filler = COUNT DATE TIME CONFERENCE PATH, clear_uploads, upload_tail = BYTES, settings = yes|no, title, conference, always_show,\n"
         "pause_at_end, clear_screen, settings_lines = L1|L2|...\n"
         "Values may use \\e for ESC and \\xHH for any byte.\n";
}

}  // namespace board
