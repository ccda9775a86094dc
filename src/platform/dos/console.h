#pragma once
// The local text console, as the door's run-time library offers it: a text
// window with a window-relative cursor, the current attribute, character and
// line output with scrolling inside the window, and key polling. It works on
// the video memory and the BIOS cursor, which the sysop's screen shows.

#include <cstdint>
#include <string_view>

namespace platform::dos::console {

// Binds the console to the sysop's screen (see DOOR_CONSOLE) and the keyboard.
void ConsoleInit();
// A local session on no terminal at all (no DOOR_CONSOLE, and /dev/tty did
// not open) is seen by nobody and cannot be given a key: says so once on
// stderr. The session then runs as any other.
void WarnIfUnseen();
// Whether the sysop has a terminal here: a screen to see and keys to press.
bool SysopTerminal();
// The window back to the whole screen and the attribute to light grey on
// black, leaving the terminal and the video memory alone (tests start here).
void ConsoleReset();

// The sysop's terminal has gone: it is put back as far as it still can be,
// and nothing more is drawn or read there; the door goes on without it.
void ConsoleDropTerminal();

// Screen coordinates, 1-based, inclusive. Puts the cursor at the window's top-left.
void Window(int left, int top, int right, int bottom);
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottom();
int ScreenRows();  // 25, or 43/50 with DOOR_ROWS

// Window-relative cursor; a position outside the window is ignored.
void GotoXY(int col, int row);
int WhereX();
int WhereY();

void ClrScr();  // fills the window with the current attribute, cursor to its top-left
void ClrEol();  // from the cursor to the window's right edge

void TextColor(std::uint8_t colour);      // 0-15; 16 and above add blink, as Crt does
void TextBackground(std::uint8_t colour);  // 0-7
std::uint8_t TextAttr();
void SetTextAttr(std::uint8_t attr);

// BEL sounds, BS moves left (not past the window's edge) without erasing, CR
// goes to column 1, LF to the next row, scrolling the window at its bottom.
void WriteChar(char c);
void Write(std::string_view text);
void WriteLine(std::string_view text = {});
// A line that must outlive the screen: written now, and once more as plain text
// on the sysop's terminal after the door has put it back at its end.
void WriteLastWords(std::string_view text);
// `text` as a plain line shows it without a console: each byte the glyph the
// screen gives it, in UTF-8, so that no byte of a board's file acts on a terminal.
std::string PlainText(std::string_view text);

bool KeyPressed();
// Waits for a key; an extended key gives 0, then its scan code on the next call.
std::uint8_t ReadKey();

}  // namespace platform::dos::console
