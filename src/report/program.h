#pragma once

namespace report {

// The door's main sequence; returns the process exit code.
int RunProgram(int argc, char** argv);

}  // namespace report
