#include "report/program.h"

#include "doorkit/video.h"
#include "platform/console.h"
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
    platform::console::ConsoleInit();
    doorkit::VideoInit();
    MainSequence();
    platform::Halt(0);
  } catch (const platform::ProcessExit& e) {
    return e.code;
  }
}

}  // namespace report
