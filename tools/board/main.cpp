// daytally-board: writes a board for the door to run on.
//   daytally-board DIR                      the sample board
//   daytally-board DIR --empty [...]        a board with no statistics, uploads or macros
//   daytally-board DIR -f DESCRIPTION       key = value lines from a file ("-" for stdin)
//   daytally-board DIR KEY=VALUE ...        the same lines on the command line
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "board/board.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: %s DIR [--empty] [-f FILE] [KEY=VALUE ...]\nkeys:\n%s", argv[0],
                 board::DescriptionHelp().c_str());
    return argc < 2 ? 2 : 0;
  }
  platform::LocalTime now = platform::CurrentClock().Local();
  board::Board b = board::SampleBoard(now);
  b.dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    std::string err;
    if (a == "--empty") {
      std::string dir = b.dir;
      b = board::Board{};
      b.dir = dir;
    } else if (a == "-f" && i + 1 < argc) {
      std::string path = argv[++i];
      std::stringstream text;
      if (path == "-") {
        text << std::cin.rdbuf();
      } else {
        std::ifstream in(path);
        if (!in) err = "cannot read " + path;
        text << in.rdbuf();
      }
      if (err.empty()) err = board::ApplyDescription(b, text.str(), now);
    } else {
      err = board::ApplyLine(b, a, now);
    }
    if (!err.empty()) {
      std::fprintf(stderr, "daytally-board: %s\n", err.c_str());
      return 2;
    }
  }
  if (std::string err = board::WriteBoard(b); !err.empty()) {
    std::fprintf(stderr, "daytally-board: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
