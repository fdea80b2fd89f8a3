/*
 * Plays the bus for simulated supplies: it builds a device for each configured place, moves their
 * time on, and carries whole transactions to them byte by byte. Transfer walks the segments in
 * order, finds the addressed device through DeviceAt or picks the one answering an alert response
 * read, and collects an answer for each byte. The options inject failures along the way, such as
 * silence, refusals and hangs. Advance keeps the clock that scheduled raises and muting depend on,
 * so both follow simulated time.
 */
#include "sim/SimBus.h"

#include <algorithm>

#include "registers/Pmbus.h"
#include "sim/SmbusPec.h"

SimBus::SimBus(const SimOptions& options) : options_(options) {
  // Advance walks this list once with a single index, so it must be in time order; stable, so
  // raises due at the same moment keep their given order.
  std::stable_sort(options_.raises.begin(), options_.raises.end(),
                   [](const SimRaise& a, const SimRaise& b) { return a.after < b.after; });
  std::vector<SimSupplyPlace> places = options.supplies;
  if (places.empty()) places.push_back(SimSupplyPlace{PowerSupply::DefaultAddress, 0});
  devices_.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    // Each supply lives its own life: a seed of its own.
    devices_.emplace_back(places[i].address, places[i].pages, options.seed + 16 * static_cast<std::uint32_t>(i),
                          options.hostile || options.hostileTexts, places[i].laxPages, places[i].voutMode,
                          *SimModelNamed(places[i].model));
    devices_.back().SetPec(places[i].pecRequired || SimModelNamed(places[i].model)->pec, places[i].pecCorruptEvery);
    if (places[i].refusesQuery) devices_.back().RefuseQuery();
  }
}

SimDevice* SimBus::DeviceAt(std::uint8_t address) {
  if (options_.noDevice) return nullptr;
  // Bit 0 is the read flag: 0xAB and 0xAA find the same device, and muteAddress matches only when
  // given in its even form.
  if (options_.muteAddress == (address & 0xFE) && elapsed_ >= options_.muteAfter) return nullptr;
  for (SimDevice& device : devices_) {
    if (device.Address() == (address & 0xFE)) return &device;
  }
  return nullptr;
}

void SimBus::Advance(std::chrono::nanoseconds elapsed) {
  elapsed_ += elapsed;
  // Due raises go in before the devices advance, so this same step already runs with them. One
  // long step may apply several, and a raise without an address reaches each page of each device.
  for (; raised_ < options_.raises.size() && options_.raises[raised_].after <= elapsed_; ++raised_) {
    const SimRaise& raise = options_.raises[raised_];
    for (SimDevice& device : devices_) {
      if (raise.address && device.Address() != *raise.address) continue;
      for (int page = 0; page < device.Pages(); ++page) device.Rail(page).Raise(raise.condition);
    }
  }
  // elapsed_ has already moved, so raises and muting still come due while frozen.
  if (options_.frozen) return;  // the supplies' time stands still
  for (SimDevice& device : devices_) device.Advance(elapsed);
}

std::optional<bool> SimBus::AlertAsserted() {
  if (options_.noDevice) return false;
  return std::any_of(devices_.begin(), devices_.end(), [](const SimDevice& d) { return d.AlertAsserted(); });
}

BusResult SimBus::Transfer(const BusTransaction& transaction) {
  BusResult result;
  result.segments.reserve(transaction.segments.size());
  std::vector<SimDevice*> involved;
  const auto finish = [&](bool stop) {
    for (SimDevice* device : involved) {
      if (stop) {
        device->Stop();
      } else {
        device->Abort();
      }
    }
  };

  for (std::size_t s = 0; s < transaction.segments.size(); ++s) {
    const BusSegment& segment = transaction.segments[s];
    BusSegmentResult& answered = result.segments.emplace_back();
    answered.written.reserve(segment.written.size());
    if (segment.count > 0) answered.read.reserve(segment.count);
    const bool read = segment.IsRead();
    SimDevice* device = nullptr;    // the device addressed, or
    SimDevice* alerting = nullptr;  // the one that answers the alert response read
    bool alertAnswered = false;
    std::optional<std::uint8_t> alertAddress;  // the address the alert response read gave
    bool alertPecSent = false;
    if (segment.address == pmbus::ALERT_RESPONSE_READ) {
      if (!options_.noDevice) {
        for (SimDevice& candidate : devices_) {  // the lowest address wins the arbitration
          if (candidate.AlertAsserted() && (alerting == nullptr || candidate.Address() < alerting->Address())) {
            alerting = &candidate;
          }
        }
      }
    } else if (!(read && options_.nackReadAddress && s > 0)) {
      device = DeviceAt(segment.address);
      if (device != nullptr) {
        // A device addressed again after a repeated start is listed once, so it gets one Stop or
        // Abort at the end.
        if (std::find(involved.begin(), involved.end(), device) == involved.end()) involved.push_back(device);
        device->Start(read);
      }
    }
    bool refused = device == nullptr && alerting == nullptr;
    answered.address = refused ? BusAnswer::Nack : BusAnswer::Ack;

    if (!read) {
      for (std::size_t b = 0; b < segment.written.size(); ++b) {
        const std::uint8_t byte = segment.written[b];
        bool ack = false;
        if (!refused && device != nullptr) {
          const bool isCommand = b == 0;
          if (isCommand && options_.hangCommands.test(byte)) {
            // Stuck on the bus: the device sees nothing more of it.
            result.hangAt = BusResult::Position{s, b};
            // Aborts whatever transaction.stopped says, so nothing written so far is committed.
            // The hanging byte gets no entry in answered.written.
            finish(false);
            return result;
          }
          // A byte refused by these options never reaches the device.
          if (isCommand ? !options_.nackCommands.test(byte) : !options_.nackData) ack = device->Write(byte);
        }
        // A refusal lasts to the end of the segment: if the second of three bytes is refused, the
        // answers are Ack, Nack, Nack. The next segment starts afresh.
        if (!ack) refused = true;
        answered.written.push_back(ack ? BusAnswer::Ack : BusAnswer::Nack);
      }
      continue;
    }

    if (refused) continue;  // the engine answers for the idle bus
    const auto readByte = [&]() -> std::uint8_t {
      if (device != nullptr) return device->Read();
      if (!alertAnswered) {
        // Set before asking, because answering releases the alert: a second request could find
        // nothing to answer.
        alertAnswered = true;
        alertAddress = alerting->AnswerAlertResponse();
        return alertAddress.value_or(0xFF);
      }
      if (alertAddress && !alertPecSent) {  // one byte more: the answer's PEC
        alertPecSent = true;
        return sim::PecAfter(sim::PecAfter(0, pmbus::ALERT_RESPONSE_READ), *alertAddress);
      }
      return 0xFF;
    };
    // A block read: the count the device sends, then its bytes and the bytes after them (its PEC).
    const std::size_t length = segment.count != 0 ? segment.count : std::size_t{readByte()} + segment.after;
    // A count byte of 4 with after 1 makes five further reads.
    for (std::size_t i = 0; i < length; ++i) answered.read.push_back(readByte());
  }
  finish(transaction.stopped);
  return result;
}
