#include "report/program.h"

#include "platform/process.h"
#include "report/listing.h"
#include "report/statistics.h"

namespace report {
namespace {

void MainSequence() {
  CollectStatistics();
  Report().UploadsFound = WriteUploadListing();
  DiscardListingCopy();
}

}  // namespace

int RunProgram(int argc, char** argv) {
  try {
    platform::ProcessInit(argc, argv);
    MainSequence();
    platform::Halt(0);
  } catch (const platform::ProcessExit& e) {
    return e.code;
  }
}

}  // namespace report
