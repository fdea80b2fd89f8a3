/*
 * Walks the bus address by address and prints a table row for each device found. RunScan starts
 * one session and sets monitor.DeviceAddress before each probe, so its own polls and those of
 * TextOf go to the address set last. A port failure is taken from view.failure, not from a
 * reading; it ends the loop and outranks whatever was found.
 */
#include "readings/Scan.h"

#include <cstdio>

#include "access/Polling.h"
#include "formats/ReadingFormats.h"
#include "platform/StopSignals.h"
#include "registers/Pmbus.h"
#include "session/AdapterStartup.h"
#include "session/ScriptSession.h"

namespace {

// CAPABILITY is not on the screen: its description is read for the probe.
constexpr const RegisterEntry& CapabilityEntry = *DescriptionOf(pmbus::CAPABILITY);

bool Answered(const Reading& reading) { return reading.kind != Reading::Kind::Failed; }

std::string TextOf(Monitor& monitor, std::uint8_t command) {
  const RegisterEntry& entry = EntryOfCommand(command);
  const Reading reading = PollEntry(monitor, entry);
  if (reading.kind != Reading::Kind::Text || reading.text.empty()) return "-";
  return PlainValue(entry, reading);
}

}  // namespace

int RunScan(const Target& target, std::ostream& out, std::ostream& err) {
  const std::string port = target.PortName();
  ScriptView view;
  Monitor monitor(view);
  target.Describe(monitor);
  if (const auto status = StartScriptSession(monitor, view, port, err)) return *status;

  const RegisterEntry& revisionEntry = EntryOfCommand(pmbus::PMBUS_REVISION);
  int found = 0;
  for (unsigned address = FirstScanAddress; address <= LastScanAddress && !StopRequested(); ++address) {
    // Turns the 7-bit address into the 8-bit write address: 0x58 becomes 0xB0, and the last, 0x77,
    // becomes 0xEE, so the cast drops nothing.
    monitor.DeviceAddress = static_cast<std::uint8_t>(address << 1);
    Reading revision = PollEntry(monitor, revisionEntry);
    if (view.failure) break;
    // Nobody took the address, so the CAPABILITY probe is skipped.
    if (revision.kind == Reading::Kind::Failed && revision.failure == ReadFailure::Address) continue;
    std::string revisionText = "--";
    if (Answered(revision)) {
      revisionText = PlainValue(revisionEntry, revision);
    } else if (!Answered(PollEntry(monitor, CapabilityEntry))) {
      continue;  // it took its address but refused both reads: no PMBus device
    }
    // The heading waits for the first device, so a scan that finds none leaves `out` empty.
    if (found++ == 0) out << "Address  Revision  MFR ID            MFR Model\n";
    char head[32];
    std::snprintf(head, sizeof head, "%02X       %-8s  ", monitor.DeviceAddress, revisionText.c_str());
    const std::string id = TextOf(monitor, pmbus::MFR_ID);
    std::string line = head + id;
    // Pads the id to 16 columns: "-" gets 15 blanks. A longer id is kept whole and pushes the
    // model to the right.
    if (id.size() < 16) line.append(16 - id.size(), ' ');
    out << line << "  " << TextOf(monitor, pmbus::MFR_MODEL) << '\n';
    out.flush();
  }
  monitor.Port.Close();
  if (view.failure) {
    ReportPortFailure(err, port, *view.failure);
    return ScriptPortFailed;
  }
  if (found == 0) err << "pmbusmon: no device answered on " << port << "\n";
  return found > 0 ? ScanFoundDevices : ScanNoDevice;
}
