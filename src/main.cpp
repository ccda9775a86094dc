#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/process.h"
#include "report/bulletin.h"
#include "report/check.h"
#include "report/program.h"
#include "report/statistics.h"
#include "version.h"

namespace {

// The stop signals are the door's from its first instruction on: entries of
// .preinit_array run before the initializers of the libraries it links and
// of its own statics, so a board that stops a door it has only just started
// still gets the door's own end, not the default action.
[[gnu::used, gnu::section(".preinit_array")]] void (*signalsFirst)() = &platform::dos::InstallSignalPolicy;

constexpr std::string_view kUsage =
    "usage: daytally NODE\n"
    "       daytally --check NODE\n"
    "       daytally --bulletin [--plain] FILE NODE\n"
    "       daytally --json NODE\n"
    "       daytally -h | --help | -V | --version\n"
    "\n"
    "Shows the caller on node NODE (1 to 255) the day's calls, files and megabytes\n"
    "of every node and the uploads of the last 24 hours. The board starts it from\n"
    "the directory that holds DAYTALLY.CFG, with its own directory in SYSTEM.\n"
    "--check NODE reads what a visit on NODE would read, with the same environment,\n"
    "writes nothing, and prints each problem, then \"node NODE: ready\" (exit 0) or\n"
    "the number of problems (exit 1).\n"
    "--bulletin FILE NODE writes the screen a caller on NODE would get to FILE,\n"
    "always, without the key prompt, and replaces FILE in one rename; --plain\n"
    "writes it as a caller without ANSI gets it. --json NODE prints the same\n"
    "figures and uploads as JSON. Neither takes the node: a visit runs meanwhile.\n"
    "\n"
    "environment:\n"
    "  SYSTEM=DIR                 the board directory, which holds CONFIG.<node>\n"
    "  DOOR_CONSOLE=none|tty|DEV  the sysop's screen (default: this terminal or /dev/tty)\n"
    "  DOOR_ROWS=25|43|50         rows of the sysop's screen\n"
    "  DOOR_DRIVE_<X>=DIR         the host directory of DOS drive X: (default /)\n"
    "  DOOR_LOG=PATH|syslog       one line a run appended to PATH, or sent to syslog\n"
    "  DOOR_COM<n>=LINE[,OPT...]  COM<n>'s line: stdio, fd:N, tcp:HOST:PORT,\n"
    "                             listen:HOST:PORT, a device or door32:PATH;\n"
    "                             OPT: telnet, utf8, cp437, base=0xHHH, irq=N\n"
    "  DOOR_BOARD=KIND:DIR        another board's records: enigma:, synchronet: or\n"
    "                             wwiv: and its directory (default: the door's own)\n"
    "  DOOR_BOARD_TZ=ZONE         the board's time zone for the whole visit\n"
    "  DOOR_DROP=PATH             the board's DOOR.SYS, DOOR32.SYS, DORINFOn.DEF or\n"
    "                             CHAIN.TXT (default: KVDOOR.<node>)\n"
    "\n"
    "See daytally(1) for the files, the sysop's keys and the exit codes.\n";

// Asked for help or the version the door answers on stdout and touches nothing
// else; a board never passes either, it passes the node number.
// The exit code is 1 only when stdout could not take the answer.
std::optional<int> AnswerOption(std::string_view arg) {
  if (arg == "-h" || arg == "--help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
  } else if (arg == "-V" || arg == "--version") {
    const std::string text = daytally::VersionText("daytally");
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    return std::nullopt;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// As sysexits names it: a command line the program does not take. No
// run-time error uses the code, so a supervisor can tell the two apart.
constexpr int kExUsage = 64;

// An option the door does not know ("--chek", "-x": a letter after the
// dashes) is named with the usage on stderr. A node number keeps its own way,
// a bad one ("-1", "--1") included: it is the kit's to refuse.
bool UnknownOption(std::string_view arg) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (arg.starts_with("--")) arg.remove_prefix(1);
  return arg.size() >= 2 && arg[0] == '-' && letter(arg[1]);
}

int RefuseUsage(std::string_view what) {
  const std::string line = "daytally: " + std::string(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return kExUsage;
}

int RefuseOption(std::string_view arg) {
  const std::string line = "daytally: unknown option " + std::string(arg) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return kExUsage;
}

// The runs without a caller take the node as their last argument, which
// goes where a visit has it, so the visit's own steps read it.
int RunWithoutCaller(int argc, char** argv) {
  const std::string_view mode = argv[1];
  char* nodeArgv[] = {argv[0], argv[argc - 1], nullptr};
  if (mode == "--json") {
    if (argc != 3) return RefuseUsage("--json takes the node alone");
    return report::PrintJson(2, nodeArgv);
  }
  const bool plain = argc > 2 && std::string_view(argv[2]) == "--plain";
  if (argc != (plain ? 5 : 4)) return RefuseUsage("--bulletin takes the file and the node");
  return report::WriteBulletin(argv[plain ? 3 : 2], plain ? report::BulletinText::kPlain : report::BulletinText::kAnsi, 2,
                               nodeArgv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1)
    if (auto code = AnswerOption(argv[1])) return *code;
  report::PrepareSettings();
  // The node to check takes the place of the option: argv[1] is the node, as in a visit.
  if (argc > 1 && std::string_view(argv[1]) == "--check") {
    argv[1] = argv[0];
    return report::CheckNode(argc - 1, argv + 1);
  }
  if (argc > 1 && (std::string_view(argv[1]) == "--bulletin" || std::string_view(argv[1]) == "--json"))
    return RunWithoutCaller(argc, argv);
  if (argc > 1 && UnknownOption(argv[1])) return RefuseOption(argv[1]);
  return report::RunProgram(argc, argv);
}
