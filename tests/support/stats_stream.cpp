/*
 * Builds the expected byte stream from top border to key prompt in one pass, appending each line
 * to a single string. Colour sequences go through an Sgr that yields nothing when `ansi` is off,
 * so one layout serves both kinds of caller. Every boxed line has 75 characters between its
 * borders, which the paddings are worked out from.
 */
#include "support/stats_stream.h"

namespace testsupport {
namespace {

// One SGR sequence, for an ANSI caller only.
struct Sgr {
  bool on;
  std::string operator()(const std::string& params) const { return on ? "\x1B[" + params + "m" : ""; }
};

std::string Dashes(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

}  // namespace

std::string ExpectedStatsStream(const StatsScreenExpectation& e) {
  const Sgr m{e.ansi};
  const std::string crlf = "\r\n";
  std::string s = e.clearScreen ? "\x1B[2J" : crlf;
  s += m("0") + m("34") + " ." + Dashes(75) + "." + crlf;
  // 1 + 33 + 1 + 39 + 1 makes 75; a title over 39 characters would wrap the unsigned padding
  // count.
  s += " | " + m("33") + "Last 24hrs Uploads in Conference:" + m("31") + " " + e.title +
       std::string(39 - e.title.size(), ' ') + " " + m("34") + "|" + crlf;
  s += " )" + Dashes(75) + "(" + crlf;
  if (e.names.empty()) {
    s += " |" + m("37") + std::string(16, ' ') + "Start Uploading Today, Lame Bastards!!" + std::string(21, ' ') +
         m("34") + "|" + crlf;
  }
  // Five names to a row, each padded to 14 and no longer than that: seven names give rows of five
  // and two.
  for (std::size_t i = 0; i < e.names.size(); i += 5) {
    std::string row = " |   ";
    for (std::size_t j = i; j < e.names.size() && j < i + 5; ++j) row += e.names[j] + std::string(14 - e.names[j].size(), ' ');
    // Two names make `row` 5 + 28 = 33 long, so 42 blanks follow and the line is 3 + 28 + 42 + 2 =
    // 75 wide.
    s += " |   " + m("37") + row.substr(5) + std::string(75 - row.size(), ' ') + "  " + m("34") + "|" + crlf;
  }
  s += " |- -- " + Dashes(70) + "|" + crlf;
  // The fixed text of this line takes 57 columns, so the six totals must be three characters each.
  s += " |" + m("0;34;44") + m("31") + " Today: " + m("32") + e.totals[0] + " " + m("36") + "Files" + m("32") + " " +
       e.totals[1] + " " + m("36") + "MB's";
  s += " " + m("32") + e.totals[2] + m("36") + " Calls   " + m("31") + "Y'Day: " + m("32") + e.totals[3] + m("33") + " " +
       m("36") + "Files " + m("32") + e.totals[4] + " " + m("36") + "MB's " + m("32") + e.totals[5] + " " + m("36") +
       "Calls " + m("0") + m("34") + "|" + crlf;
  // Background 1 and back to 0: each change sends its reset again.
  s += " |" + m("0;34;44") + m("30") + Dashes(75) + m("0") + m("34") + "|" + crlf;
  s += " |" + m("0;34;44") + m("32") + " Vellumtallyscan " + m("37") + "V1.1" + m("32") + " by zRK / vEXa!" + std::string(14, ' ') +
       "Upload Or Die, Bastard.. " + m("0") + m("34") + "|" + crlf;
  s += " `" + Dashes(73) + "^-'" + crlf;
  if (e.pauseAtEnd) {
    s += m("33") + "[\xD6" + m("37") + "Smack" + m("33") + "\xD6" + m("37") + "Any" + m("33") + "\xD6" + m("37") +
         "Key" + m("33") + "\xD6]" + m("37");
  }
  return s + crlf;
}

}  // namespace testsupport
