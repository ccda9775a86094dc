#pragma once
// The sysop's keyboard: bytes from the host terminal decoded into what the PC
// keyboard gives, ASCII characters and extended keys as 0 then the scan code.

#include <cstdint>
#include <string_view>

namespace platform::host::keyboard {

// Reads keys from `fd` (the sysop's terminal); -1 detaches.
void KeyboardAttach(int fd);
// True when a key (or the scan code of an extended key) is waiting; never blocks.
bool KeyAvailable();
// The next key byte; waits when none is waiting.
std::uint8_t ReadKeyByte();
// True once after the terminal's input has ended (end of file or a read
// error, as when the terminal hangs up); the keyboard has detached then.
bool TakeInputEnded();
// Queues key bytes as if typed (an extended key as 0 and its scan code).
void InjectKeys(const std::uint8_t* bytes, int count);

// As KeyboardAttach(fd), decoding by the terminal type named (a terminfo name,
// as in TERM) instead of the environment's TERM.
void KeyboardAttach(int fd, std::string_view terminalType);
// Detaches and forgets every waiting key; tests call it between cases.
void KeyboardReset();

// How long an Esc waits for the rest of a sequence before it is the Esc key.
inline constexpr std::int64_t kEscapePauseMicros = 100'000;

}  // namespace platform::host::keyboard
