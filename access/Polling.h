// Monitor polling: one register read per main-loop pass, round robin over the
// register table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "access/Monitor.h"
#include "link/Transaction.h"

// One polled register's reading in a cycle.
struct CycleReading {
  int index = NoEntry;
  Reading reading;
};
// A polling cycle's readings, from the first entry to the terminator, and
// what a mode reads beyond the table after it (session/Cycles.h).
using Cycle = std::vector<CycleReading>;

// The indexes beyond the table: a register with no screen cell stands at
// OffScreenIndexBase + its position in OffScreenRegisters, a model's own
// register at OwnIndexBase + its position in its description's list.
inline constexpr int OffScreenIndexBase = 1000;
inline constexpr int OwnIndexBase = 2000;

// The entry a cycle's index stands for on a device of `description` (none:
// the built-in supply, which has no registers of its own); null for an
// index of nothing.
const RegisterEntry* EntryAt(int index, const DeviceDescription* description);

// Reads a register of the model's own: by its entry, a word of a sensor
// class decoded in that class's format on the session's device.
Reading ReadOwnRegister(Monitor& monitor, const OwnRegister& own);

// The indexes of the entries a polling cycle reads, in order.
std::vector<int> PolledEntries();

// Reads the entry at the session's PollIndex and moves the index on.
PollOutcome PollNextEntry(Monitor& monitor);

// Reads `entry` by its kind, so that entries of kinds the register table does
// not hold (process calls, writable word kinds) can be read too. Kinds that
// polling skips (the terminator among them) send nothing and give a Blank
// reading.
Reading PollEntry(Monitor& monitor, const RegisterEntry& entry);

// The VOUT_MODE in force for the session's device and page: read from the
// device the first time it is asked for since the adapter's start-up (the
// page already selected), and kept; exponent -10 when the session does not
// follow VOUT_MODE, the device refuses the read, or the reply does not come.
VoutMode VoutModeInForce(Monitor& monitor);
// The same, and whether the read of VOUT_MODE (with PEC) failed its PEC: the
// mode is then not known (nor kept), and is read again the next time.
struct VoutModeFound {
  VoutMode mode;
  bool pecFailed = false;
};
VoutModeFound FindVoutMode(Monitor& monitor);

// Whether `format` (an entry's facts' format) is VOUT-class.
bool IsVoutFormat(RegisterKind format);

// Whether polling reads entries of `kind` at all.
bool IsPolled(RegisterKind kind);

// A block write-block read process call's answer (QUERY, COEFFICIENTS).
struct ProcessCallAnswer {
  std::vector<std::uint8_t> bytes;      // the bytes the device counted, when Ok()
  std::optional<ReadFailure> refused;   // a byte not acknowledged (Address, Command, Count, ReadAddress)
  bool lost = false;                    // the reply was given up, or the link is offline or silenced
  BlockFault fault = BlockFault::None;  // the reply came, but is not the answer asked for
  bool Ok() const { return !refused && !lost && fault == BlockFault::None; }
};
// Writes `command`, a count and `bytes` to the session's device (the page
// already selected) and reads back a block of `expected` bytes, with PEC
// when in force. Anything else than exactly that is no answer.
ProcessCallAnswer AskProcessCall(Monitor& monitor, std::uint8_t command, std::span<const std::uint8_t> bytes,
                                 std::uint8_t expected);
