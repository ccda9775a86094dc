#pragma once
// The process's standard error, kept off the caller's line.

namespace platform::dos {

// When stderr is the caller's stream as well as the sysop's (inetd hands the
// caller as stdin, stdout and stderr), it goes to syslog instead, or to
// /dev/null when that cannot be; stderr is left alone otherwise. Runs before
// anything is reported, the settings check included.
void KeepStderrOffTheCaller();

}  // namespace platform::dos
