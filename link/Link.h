// The adapter link: the text protocol to the serial-to-I2C adapter over Port.
//
// LinkSend shows a command on the TX status line (77, 35) and writes it.
// The receiving operations take a deadline of 1000 ms at their start, echo what
// arrives on the RX status line (77, 37), and stop to ask the operator for a
// key when a reply is late or wrong: 'c' abandons the reply in hand, Escape
// silences the link for the rest of the run, any other key goes on.
#pragma once

#include <cstdint>

// The key the operator last pressed at a link prompt or during a timed wait.
extern std::int32_t PromptKey;
inline constexpr std::int32_t KeyEscape = 27;
inline constexpr std::int32_t KeyAbandon = 'c';

// True once Escape silenced the link: no operation touches the port again.
bool LinkIsSilenced();

void LinkSend(const char* text);
// Matches the reply against `pattern` ('-' takes any character and folds it
// into the result); returns the folded value, 27 when silenced, 1 after a
// receive failure.
std::int32_t LinkExpect(const char* pattern);
// The next reply character (signed), 0 when the operator gave up waiting, 27
// when silenced, 1 after a receive failure.
std::int32_t LinkReadChar();
// The next character, -1 after a second without one, 27 when silenced, 1
// after a receive failure.
std::int32_t LinkDrainChar();
void WaitMsWatchingKeys(std::int32_t ms);
void WaitMs(std::int32_t ms);
