#pragma once

namespace report {

// daytally --check NODE: reads every setting and file a visit on NODE would
// read, through the visit's own readers, and writes nothing. Prints one line
// a problem on stdout, then "node N: ready" (exit code 0) or the number of
// problems (exit code 1). argv holds the program's name and NODE.
int CheckNode(int argc, char** argv);

}  // namespace report
