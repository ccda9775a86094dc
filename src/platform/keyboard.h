#pragma once
// The sysop's keyboard: bytes from the host terminal decoded into what the PC
// keyboard gives, ASCII characters and extended keys as 0 then the scan code.

#include <cstdint>

namespace platform::keyboard {

// Reads keys from `fd` (the sysop's terminal); -1 detaches.
void KeyboardAttach(int fd);
// True when a key (or the scan code of an extended key) is waiting; never blocks.
bool KeyAvailable();
// The next key byte; waits when none is waiting.
std::uint8_t ReadKeyByte();
// Queues key bytes as if typed (an extended key as 0 and its scan code).
void InjectKeys(const std::uint8_t* bytes, int count);

}  // namespace platform::keyboard
