#include "report/program.h"

#include <new>
#include <string_view>

#include "doorkit/session.h"
#include "platform/dos/com_wiring.h"
#include "platform/dos/console.h"
#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "platform/dos/run_log.h"
#include "platform/dos/settings.h"
#include "platform/dos/stderr_relay.h"
#include "platform/dos/turn_away.h"
#include "report/listing.h"
#include "report/screen.h"
#include "report/statistics.h"

namespace report {
namespace {

void MainSequence() {
  doorkit::DoorSessionStart();
  doorkit::ReopenPort();
  CollectStatistics();
  ReportState& r = Report();
  r.UploadsFound = WriteUploadListing();
  if (r.UploadsFound || r.Settings.AlwaysShowOn()) ShowStatisticsScreen();
  // Noted first: a stop signal that cuts shutdown's wait for the port short
  // still finds how the visit ended, and a fault in shutdown notes its own.
  platform::dos::NoteVisitEnd("done");
  doorkit::DoorSessionEnd();
}

int EndWithRunError(int code, std::string_view detail) {
  try {
    platform::dos::RunError(code, detail);
  } catch (const platform::dos::ProcessExit& e) {
    return e.code;
  }
}

}  // namespace

int RunProgram(int argc, char** argv) {
  try {
    platform::dos::ProcessInit(argc, argv);
    platform::dos::KeepStderrOffTheCaller();
    // A local visit has nobody on a line to tell.
    platform::dos::SetTurnAwayHook([] {
      if (!doorkit::LocalMode()) platform::dos::TellCallerTurnedAway();
    });
    platform::dos::RunLogInit();
    platform::dos::CheckSettings();
    platform::dos::console::ConsoleInit();
    platform::dos::ComPortsInit();
    doorkit::DoorKitInit();
    MainSequence();
    return platform::dos::Finish(0);
  } catch (const platform::dos::ProcessExit& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    // Out of host memory still ends through the exit chain, so the terminal and
    // the ports are put back: as the DOS run-time's heap overflow.
    return EndWithRunError(platform::dos::kHeapOverflow, platform::dos::ProgramName() + ": out of memory");
  }
}

}  // namespace report
