#pragma once
// One visit a node at a time. The door holds an exclusive lock on the node's
// configuration file for the whole visit: the file is only ever read, never
// replaced, so the lock is not lost when the drop file is renamed over, and
// the kernel lets it go when the door ends, however it ends (SIGKILL too).
// The lock is flock(2)'s, held by the open file itself: the door's other opens
// and closes of the same file leave it alone.

#include <string>
#include <string_view>

namespace platform {

enum class NodeLockState {
  kHeld,       // this door has the node
  kInUse,      // another door holds it
  kUnlocked,   // the file could not be opened or locked; the read that follows says why
};

// Locks the file `dosPath` names, without waiting.
NodeLockState LockNode(std::string_view dosPath);
// Whether another door holds the node now, looked up in the kernel's table
// of locks (/proc/locks) without taking the lock: a look must never be the
// reason a door starting at that moment is refused.
bool NodeHeldNow(std::string_view dosPath);
// Lets the lock go; tests call it between cases.
void NodeLockReset();

}  // namespace platform
