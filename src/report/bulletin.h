#pragma once
// The report without a caller: the screen a visit would show, written to a
// file the board shows as a bulletin, and the same figures and listing as
// JSON for a web page. Both read the board exactly as a visit does, and
// neither writes any file of the node's: no lock, no listing, no drop file,
// so a visit on the same node neither waits for them nor is disturbed.

#include <string>
#include <string_view>

namespace report {

// How the bulletin is written: with the caller's ANSI colours, or as a
// caller without ANSI gets the screen.
enum class BulletinText { kAnsi, kPlain };

// Writes the screen to `file` (a host path) in one rename over it; argv[1]
// is the node, as a visit's. Returns the exit code: 0 when written.
int WriteBulletin(std::string_view file, BulletinText text, int argc, char** argv);

// Prints the figures and the listing as one JSON object on stdout; argv[1]
// is the node. Returns the exit code.
int PrintJson(int argc, char** argv);

// `bytes`, code page 437 text from the board, as the body of a JSON string:
// UTF-8, with quotes, backslashes, control codes and the characters HTML
// gives a meaning to (< > &) escaped.
std::string JsonText(std::string_view bytes);

}  // namespace report
