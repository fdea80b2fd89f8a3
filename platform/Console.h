// The console operations the system draws and reads with, under their Windows
// names, over one emulated console (ConsoleBuffer below).
//
// The console is a grid of code page 437 bytes with one attribute per cell, a
// cursor, a current attribute, a title and a queue of input records. Writes
// land in the grid at once, in program order, with the console's processed
// output: LF goes to the start of the next row, CR to the start of the row,
// TAB to the next multiple of 8 (writing blanks), BS one cell left, BEL rings;
// every other byte is stored as its glyph. Writing past the last column wraps,
// and a line feed on the last row scrolls the buffer up one row.
//
// Who shows the grid and fills the input queue is the Host (Host.h): the real
// terminal, or a headless one in tests.
#pragma once

#include <cstdarg>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

struct COORD {
  SHORT X;
  SHORT Y;
};

struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
};

struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};

struct KEY_EVENT_RECORD {
  BOOL bKeyDown;
  WORD wRepeatCount;
  WORD wVirtualKeyCode;
  WORD wVirtualScanCode;
  union {
    WCHAR UnicodeChar;
    CHAR AsciiChar;
  } uChar;
  DWORD dwControlKeyState;
};

struct MOUSE_EVENT_RECORD {
  COORD dwMousePosition;
  DWORD dwButtonState;
  DWORD dwControlKeyState;
  DWORD dwEventFlags;
};

struct WINDOW_BUFFER_SIZE_RECORD {
  COORD dwSize;
};

struct FOCUS_EVENT_RECORD {
  BOOL bSetFocus;
};

struct INPUT_RECORD {
  WORD EventType;
  union {
    KEY_EVENT_RECORD KeyEvent;
    MOUSE_EVENT_RECORD MouseEvent;
    WINDOW_BUFFER_SIZE_RECORD WindowBufferSizeEvent;
    FOCUS_EVENT_RECORD FocusEvent;
  } Event;
};

// Input record types.
inline constexpr WORD KEY_EVENT = 0x0001;
inline constexpr WORD MOUSE_EVENT = 0x0002;
inline constexpr WORD WINDOW_BUFFER_SIZE_EVENT = 0x0004;
inline constexpr WORD FOCUS_EVENT = 0x0010;

// Mouse buttons and event flags.
inline constexpr DWORD FROM_LEFT_1ST_BUTTON_PRESSED = 0x0001;
inline constexpr DWORD RIGHTMOST_BUTTON_PRESSED = 0x0002;
inline constexpr DWORD FROM_LEFT_2ND_BUTTON_PRESSED = 0x0004;
inline constexpr DWORD MOUSE_MOVED = 0x0001;
inline constexpr DWORD DOUBLE_CLICK = 0x0002;
inline constexpr DWORD MOUSE_WHEELED = 0x0004;

// Control key state.
inline constexpr DWORD RIGHT_ALT_PRESSED = 0x0001;
inline constexpr DWORD LEFT_ALT_PRESSED = 0x0002;
inline constexpr DWORD RIGHT_CTRL_PRESSED = 0x0004;
inline constexpr DWORD LEFT_CTRL_PRESSED = 0x0008;
inline constexpr DWORD SHIFT_PRESSED = 0x0010;

// Virtual key codes.
inline constexpr WORD VK_BACK = 0x08;
inline constexpr WORD VK_TAB = 0x09;
inline constexpr WORD VK_RETURN = 0x0D;
inline constexpr WORD VK_SHIFT = 0x10;
inline constexpr WORD VK_ESCAPE = 0x1B;
inline constexpr WORD VK_SPACE = 0x20;
inline constexpr WORD VK_PRIOR = 0x21;
inline constexpr WORD VK_NEXT = 0x22;
inline constexpr WORD VK_END = 0x23;
inline constexpr WORD VK_HOME = 0x24;
inline constexpr WORD VK_LEFT = 0x25;
inline constexpr WORD VK_UP = 0x26;
inline constexpr WORD VK_RIGHT = 0x27;
inline constexpr WORD VK_DOWN = 0x28;
inline constexpr WORD VK_INSERT = 0x2D;
inline constexpr WORD VK_DELETE = 0x2E;
inline constexpr WORD VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn, up to F12

// Standard handles.
inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);

// Message box.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr int IDOK = 1;

// Code page 437 byte of the full block: the edit cursor.
inline constexpr unsigned char FullBlock = 219;

struct ConsoleCell {
  unsigned char ch = ' ';
  WORD attr = 0x07;
  friend bool operator==(const ConsoleCell&, const ConsoleCell&) = default;
};

// The emulated console: grid, cursor, attribute, title, window and the input
// queue. One process-wide instance, TheConsole(); tests read its cells.
class ConsoleBuffer {
 public:
  explicit ConsoleBuffer(COORD size = {80, 25});

  COORD Size() const { return size_; }
  // Keeps the top-left content; new cells are blanks in attribute 0x07.
  // Fails (false) when the size is below 1x1 or smaller than the window.
  bool Resize(COORD size);
  SMALL_RECT Window() const { return window_; }
  // Fails when the rectangle leaves the buffer or exceeds `largest`.
  bool SetWindow(SMALL_RECT window, COORD largest);

  COORD Cursor() const { return cursor_; }
  bool SetCursor(COORD at);  // false when outside the buffer
  WORD Attribute() const { return attribute_; }
  void SetAttribute(WORD attr) { attribute_ = attr; }
  const std::string& Title() const { return title_; }
  void SetTitle(std::string_view title);

  // Processed output at the cursor in the current attribute.
  void Write(std::string_view bytes);
  // Stores bytes as glyphs at the cursor, wrapping but interpreting nothing.
  void WriteGlyphs(std::string_view bytes);
  DWORD FillCharacter(unsigned char ch, DWORD count, COORD from);
  DWORD FillAttribute(WORD attr, DWORD count, COORD from);

  ConsoleCell At(int column, int row) const;
  void Put(int column, int row, ConsoleCell cell);  // ignored outside the grid
  // The characters of one row, or of `count` cells from `column` (clipped).
  std::string Text(int row, int column = 0, int count = -1) const;

  std::deque<INPUT_RECORD>& Input() { return input_; }

  // Bumped by every change of cells, size or title; the renderer compares it.
  std::uint64_t Generation() const { return generation_; }
  // Rings counted since the last call; the terminal passes them on.
  int TakeBells();

 private:
  void Touch() { ++generation_; }
  void LineFeed();
  void PutAtCursor(unsigned char ch);

  COORD size_;
  std::vector<ConsoleCell> cells_;
  COORD cursor_{0, 0};
  WORD attribute_ = 0x07;
  SMALL_RECT window_;
  std::string title_;
  std::deque<INPUT_RECORD> input_;
  std::uint64_t generation_ = 0;
  int bells_ = 0;
};

ConsoleBuffer& TheConsole();

// The Windows console operations the system uses.
HANDLE GetStdHandle(DWORD which);
COORD GetLargestConsoleWindowSize(HANDLE output);
BOOL SetConsoleScreenBufferSize(HANDLE output, COORD size);
BOOL SetConsoleWindowInfo(HANDLE output, BOOL absolute, const SMALL_RECT* window);
BOOL SetConsoleTextAttribute(HANDLE output, WORD attributes);
BOOL SetConsoleTitleA(const char* title);
BOOL GetConsoleScreenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL FillConsoleOutputCharacterA(HANDLE output, CHAR ch, DWORD length, COORD from, DWORD* written);
BOOL FillConsoleOutputAttribute(HANDLE output, WORD attribute, DWORD length, COORD from, DWORD* written);
BOOL SetConsoleCursorPosition(HANDLE output, COORD at);
BOOL GetNumberOfConsoleInputEvents(HANDLE input, DWORD* count);
BOOL ReadConsoleInputA(HANDLE input, INPUT_RECORD* records, DWORD length, DWORD* read);
// Waits for a key press and returns its character; the key's release stays queued.
int _getch();
// Nonzero when a key press is waiting.
int _kbhit();
// Modal box over the grid; dismissed by Enter, Space, Escape or a click on OK.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// printf at the console cursor: the text lands in the grid at once.
int ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ConsoleVPrintf(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));
void ConsoleWrite(std::string_view text);
// Bytes shown as their glyphs at the cursor: nothing in them moves the cursor
// except the wrap at the end of a row.
void ConsoleWriteGlyphs(std::string_view bytes);
