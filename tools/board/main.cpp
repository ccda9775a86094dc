// daytally-board: writes a board for the door to run on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/wwiv.h"
#include "board/synchronet.h"
#include "board/enigma.h"
#include "version.h"

namespace {

// Exit codes: 2 for a command line that can't be used, 1 for a board already there or output that
// can't be written, help text included.
constexpr int kUsageError = 2;
constexpr int kWriteError = 1;

// The key lists come from each board's own help function, so a key added there shows up here
// without a change to this text.
std::string Usage() {
  return "usage: daytally-board [--force] DIR [--empty] [-f FILE] [KEY=VALUE ...]\n"
         "       daytally-board --wwiv [--force] DIR [KEY=VALUE ...]   (a WWIV board; --wwiv --help)\n"
         "       daytally-board --synchronet [--force] DIR [KEY=VALUE ...]\n"
         "       daytally-board --enigma [--force] DIR [-f FILE] [KEY=VALUE ...]\n"
         "       (each board's mode: --MODE --help lists its keys)\n"
         "       daytally-board -h | --help | -V | --version\n"
         "\n"
         "Writes a board for the door into DIR: the sample board, or with --empty a\n"
         "board with no statistics, uploads or macros; then each -f FILE (key = value\n"
         "lines, \"-\" for stdin) and KEY=VALUE in the order given. A directory that\n"
         "already holds any of the board's files is left alone unless --force is given.\n"
         "\n"
         "keys:\n" +
         board::DescriptionHelp() +
         "\nWith --synchronet, DIR is an sbbs directory given Synchronet's statistics and\n"
         "file indexes instead; its keys:\n" +
         board::synchronet::DescriptionHelp() +
         "\nWith --enigma it writes an ENiGMA\u00bd board's db/file.sqlite3 and db/system.sqlite3; keys:\n" +
         board::EnigmaHelp();
}

// Returns the code it was given, so a caller can report and leave in one statement: return
// Fail(...).
int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "daytally-board: %s\n", message.c_str());
  return code;
}

int UsageFail(const std::string& message) {
  return Fail(message + " (daytally-board --help lists the options and keys)", kUsageError);
}

// Sets err only when a named file can't be opened; the caller tests err, not the text, because an
// empty description is accepted.
std::string ReadDescription(const std::string& path, std::string& err) {
  std::stringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream in(path);
  if (!in) {
    err = "cannot read " + path + ": " + std::strerror(errno);
    return {};
  }
  // An empty file inserts no characters and so sets the stream's failbit, but str() still returns
  // the empty text.
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Dispatched before the scan for --help below, so that WWIV mode gets that option itself.
  if (!args.empty() && args[0] == "--wwiv") return board::WwivToolMain({args.begin() + 1, args.end()});
  // Each board's mode answers --help with its own keys, as --wwiv does.
  const bool modeHelp = args.size() >= 2 && (args[1] == "-h" || args[1] == "--help");
  // Reached only with help as the second argument; "--synchronet DIR --help" falls through to the
  // loop below, which prints the full usage.
  if (modeHelp && args[0] == "--synchronet") {
    const std::string help = "usage: daytally-board --synchronet [--force] DIR [KEY=VALUE ...]\n\n"
                             "Writes a Synchronet board's ctrl/dsts.ini, ctrl/csts.tab and data/dirs/<code>.sid into\n"
                             "DIR; a board already there is left alone unless --force is given. Keys:\n" +
                             board::synchronet::DescriptionHelp();
    return std::fputs(help.c_str(), stdout) < 0 ? kWriteError : 0;
  }
  if (modeHelp && args[0] == "--enigma") {
    const std::string help = "usage: daytally-board --enigma [--force] DIR [-f FILE] [KEY=VALUE ...]\n\n"
                             "Writes an ENiGMA\u00bd board's db/file.sqlite3 and db/system.sqlite3 into DIR; a\n"
                             "board already there is left alone unless --force is given. Keys:\n" +
                             board::EnigmaHelp();
    return std::fputs(help.c_str(), stdout) < 0 ? kWriteError : 0;
  }
  // This pass runs before any argument is applied, so --help or --version wins over mistakes
  // elsewhere. It stops at "--", after which such words are plain arguments.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "-h" || a == "--help") return std::fputs(Usage().c_str(), stdout) < 0 ? kWriteError : 0;
    if (a == "-V" || a == "--version")
      return std::fputs(daytally::VersionText("daytally-board").c_str(), stdout) < 0 ? kWriteError : 0;
    // Recognized in any position before "--", and handed the whole list, its own mode word
    // included; the other two modes must come first and have that word removed.
    if (a == "--enigma") return board::EnigmaMain(args);
  }

  if (!args.empty() && args[0] == "--synchronet") return board::synchronet::Main({args.begin() + 1, args.end()});

  // Read once and passed to each call that needs it, so the sample board and the applied lines
  // share one idea of today.
  platform::pc::LocalTime now = platform::pc::CurrentClock().Local();
  board::Board b = board::SampleBoard(now);
  bool haveDir = false;
  bool force = false;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string err;
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && a == "--force") {
      force = true;
    } else if (!optionsEnd && a == "--empty") {
      // Only the directory survives, so position matters: in "DIR KEY=VALUE --empty" the key's
      // effect is thrown away, while a key after --empty applies to the empty board.
      std::string dir = b.dir;
      b = board::Board{};
      b.dir = dir;
    } else if (!optionsEnd && a == "-f") {
      if (i + 1 >= args.size()) return UsageFail("option -f needs a FILE");
      // Steps i past the FILE, so the word after -f is never read as an option, not even "-".
      const std::string& path = args[++i];
      std::string text = ReadDescription(path, err);
      if (err.empty()) {
        err = board::ApplyDescription(b, text, now);
        if (!err.empty()) err = path + ": " + err;
      }
    } else if (!optionsEnd && a.starts_with("-")) {
      return UsageFail("unknown option " + a);
    } else if (!haveDir) {
      // The first plain argument is the directory; each later one is a description line.
      b.dir = a;
      haveDir = true;
    } else {
      err = board::ApplyLine(b, a, now);
    }
    if (!err.empty()) return UsageFail(err);
  }
  if (!haveDir || b.dir.empty()) return UsageFail("no directory given");

  if (!force) {
    std::vector<std::string> existing = board::ExistingBoardFiles(b);
    if (!existing.empty()) {
      std::string list;
      // Names at most three files: with five found, the text reads "a, b, c and 2 more".
      for (std::size_t i = 0; i < existing.size() && i < 3; ++i) list += (i ? ", " : "") + existing[i];
      if (existing.size() > 3) list += " and " + std::to_string(existing.size() - 3) + " more";
      return Fail("not writing over the board already there (" + list + "); give --force to replace it", kWriteError);
    }
  }
  if (std::string err = board::WriteBoard(b); !err.empty()) return Fail(err, kWriteError);
  return 0;
}
