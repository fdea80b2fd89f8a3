#include "sim/SimBus.h"

#include "registers/Pmbus.h"

SimBus::SimBus(const SimOptions& options)
    : options_(options), supply_(options.seed, options.hostile || options.hostileTexts) {}

std::optional<bool> SimBus::AlertAsserted() { return !options_.noDevice && supply_.AlertAsserted(); }

BusResult SimBus::Transfer(const BusTransaction& transaction) {
  enum class Target { Nobody, Device, AlertResponse };
  BusResult result;
  result.segments.reserve(transaction.segments.size());
  bool deviceInvolved = false;
  const auto finish = [&](bool stop) {
    if (!deviceInvolved) return;
    if (stop) {
      supply_.Stop();
    } else {
      supply_.Abort();
    }
  };

  for (std::size_t s = 0; s < transaction.segments.size(); ++s) {
    const BusSegment& segment = transaction.segments[s];
    BusSegmentResult& answered = result.segments.emplace_back();
    answered.written.reserve(segment.written.size());
    if (segment.count > 0) answered.read.reserve(segment.count);
    const bool read = segment.IsRead();
    Target target = Target::Nobody;
    bool alertAnswered = false;
    if (segment.address == pmbus::ALERT_RESPONSE_READ) {
      if (!options_.noDevice && supply_.AlertAsserted()) target = Target::AlertResponse;
    } else if (!options_.noDevice && (segment.address & 0xFE) == PowerSupply::Address &&
               !(read && options_.nackReadAddress && s > 0)) {
      target = Target::Device;
      deviceInvolved = true;
      supply_.Start(read);
    }
    bool refused = target == Target::Nobody;
    answered.address = refused ? BusAnswer::Nack : BusAnswer::Ack;

    if (!read) {
      for (std::size_t b = 0; b < segment.written.size(); ++b) {
        const std::uint8_t byte = segment.written[b];
        bool ack = false;
        if (!refused && target == Target::Device) {
          const bool isCommand = b == 0;
          if (isCommand && options_.hangCommands.test(byte)) {
            // Stuck on the bus: the device sees nothing more of it.
            result.hangAt = BusResult::Position{s, b};
            finish(false);
            return result;
          }
          if (isCommand ? !options_.nackCommands.test(byte) : !options_.nackData) ack = supply_.Write(byte);
        }
        if (!ack) refused = true;
        answered.written.push_back(ack ? BusAnswer::Ack : BusAnswer::Nack);
      }
      continue;
    }

    if (refused) continue;  // the engine answers for the idle bus
    const auto readByte = [&]() -> std::uint8_t {
      if (target == Target::Device) return supply_.Read();
      if (!alertAnswered) {
        alertAnswered = true;
        return supply_.AnswerAlertResponse().value_or(0xFF);
      }
      return 0xFF;
    };
    const std::size_t length = segment.count != 0 ? segment.count : readByte();
    for (std::size_t i = 0; i < length; ++i) answered.read.push_back(readByte());
  }
  finish(transaction.stopped);
  return result;
}
