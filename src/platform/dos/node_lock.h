#pragma once
// One visit a node at a time. The door holds an exclusive lock on a file of
// its own in the node's data directory for the whole visit, so the lock
// holds whatever the board does meanwhile with the files it keeps
// (CONFIG.<node> or the drop file replaced by a rename), and the kernel lets
// it go when the door ends, however it ends (SIGKILL too). The lock is
// flock(2)'s, held by the open file itself. Should the lock file itself be
// removed or renamed away, the holder takes the name again before its next
// wait.

#include <sys/types.h>

#include <source_location>
#include <string>
#include <string_view>

namespace platform::dos {

enum class NodeLockState {
  kHeld,   // this door has the node
  kInUse,  // another door holds it
};

// Locks the file `dosPath` names, made empty when missing, without waiting.
// The file is opened as a file the door writes (never through a link at its
// name, only a regular file); one that cannot be opened or locked ends the
// run with the run-time error, naming the file and the reason.
NodeLockState LockNode(std::string_view dosPath, std::source_location where = std::source_location::current());
// Whether another door holds the node's lock file `dosPath` now, looked up in
// the kernel's table of locks (/proc/locks) without taking the lock: a look
// must never be the reason a door starting at that moment is refused.
bool NodeHeldNow(std::string_view dosPath);
// The process that holds it, 0 for none or one not to be seen.
pid_t NodeHolderNow(std::string_view dosPath);
// " (process 4321, daytally)" for a holder `pid`, its command from
// /proc/<pid>/comm; empty for none.
std::string HolderText(pid_t pid);
// Lets the lock go; tests call it between cases.
void NodeLockReset();

}  // namespace platform::dos
