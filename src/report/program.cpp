#include "report/program.h"

#include "platform/process.h"

namespace report {

int RunProgram(int argc, char** argv) {
  try {
    platform::ProcessInit(argc, argv);
    platform::Halt(0);
  } catch (const platform::ProcessExit& e) {
    return e.code;
  }
}

}  // namespace report
