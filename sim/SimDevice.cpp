#include "sim/SimDevice.h"

#include <algorithm>
#include <array>

#include "registers/Pmbus.h"

namespace {

constexpr std::array<PowerSupply::Rail, SimDevice::MaxPages> Rails{{{12.0, 30.0}, {5.0, 10.0}, {3.3, 8.0}}};

}  // namespace

SimDevice::SimDevice(std::uint8_t address, int pages, std::uint32_t seed, bool hostileTexts)
    : address_(address), paged_(pages > 0) {
  const int count = std::clamp(pages, 1, MaxPages);
  rails_.reserve(static_cast<std::size_t>(count));
  for (int page = 0; page < count; ++page) {
    rails_.emplace_back(seed + static_cast<std::uint32_t>(page), hostileTexts, address,
                        Rails[static_cast<std::size_t>(page)]);
  }
}

void SimDevice::Start(bool read) {
  if (!read) {
    pageCommand_ = false;
    written_ = false;
    newPage_.reset();
    refused_ = false;
    pageRead_ = false;
  } else if (pageCommand_) {
    pageRead_ = true;  // a byte read of PAGE after its command byte
    return;
  }
  Current().Start(read);
}

bool SimDevice::Write(std::uint8_t byte) {
  if (!written_ && paged_ && byte == pmbus::PAGE) {
    written_ = true;
    pageCommand_ = true;
    Current().Abort();  // the rail never sees the PAGE command
    return true;
  }
  written_ = true;
  if (!pageCommand_) return Current().Write(byte);
  // PAGE's one data byte: a page the device has.
  if (refused_) return false;
  if (newPage_ || byte >= rails_.size()) {
    Current().NoteInvalidData();
    refused_ = true;
    return false;
  }
  newPage_ = byte;
  return true;
}

std::uint8_t SimDevice::Read() {
  if (pageCommand_) {
    if (!pageRead_) return 0xFF;
    pageRead_ = false;  // one byte; more read as an idle bus
    return static_cast<std::uint8_t>(page_);
  }
  return Current().Read();
}

void SimDevice::Stop() {
  if (pageCommand_) {
    if (newPage_ && !refused_) page_ = *newPage_;
    Abort();
    return;
  }
  Current().Stop();
}

void SimDevice::Abort() {
  if (!pageCommand_) Current().Abort();
  pageCommand_ = false;
  written_ = false;
  newPage_.reset();
  refused_ = false;
  pageRead_ = false;
}

bool SimDevice::AlertAsserted() const {
  return std::any_of(rails_.begin(), rails_.end(), [](const PowerSupply& rail) { return rail.AlertAsserted(); });
}

std::optional<std::uint8_t> SimDevice::AnswerAlertResponse() {
  std::optional<std::uint8_t> answer;
  for (PowerSupply& rail : rails_) {
    if (const auto address = rail.AnswerAlertResponse()) answer = address;
  }
  return answer;
}

void SimDevice::Advance(std::chrono::nanoseconds elapsed) {
  for (PowerSupply& rail : rails_) rail.Advance(elapsed);
}
