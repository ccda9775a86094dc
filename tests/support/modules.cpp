/*
 * Calls each module's own reset in turn, from the run-time up through screen and console to the
 * kit and the report. A module that keeps process-wide state needs its reset called here, or that
 * state would carry over from one test to the next.
 */
#include "support/modules.h"

#include "doorkit/ansi_feed.h"
#include "doorkit/input.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/dos/console.h"
#include "platform/dos/process.h"
#include "platform/dos/run_log.h"
#include "platform/host/host_wait.h"
#include "platform/host/keyboard.h"
#include "report/statistics.h"

namespace testsupport {

void ResetModules(int screenRows) {
  platform::dos::ProcessReset();
  platform::dos::RunLogReset();
  platform::host::HostWaitReset();
  platform::host::keyboard::KeyboardReset();
  platform::pc::video::VideoConfig config;
  config.rows = screenRows;
  platform::pc::video::VideoReset(config);
  // The console's window is the whole screen just set.
  platform::dos::console::ConsoleReset();
  doorkit::KitReset();
  doorkit::InputReset();
  doorkit::OutputReset();
  doorkit::AnsiFeedReset();
  report::ReportReset();
}

}  // namespace testsupport
