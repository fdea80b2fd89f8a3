#include "sim/SimDevice.h"

#include <algorithm>
#include <array>

#include "registers/Pmbus.h"

SimDevice::SimDevice(std::uint8_t address, int pages, std::uint32_t seed, bool hostileTexts, bool laxPages,
                     std::uint8_t voutMode, const SimModel& model)
    : address_(address), paged_(pages > 0 || laxPages), lax_(laxPages) {
  const int count = std::clamp(pages, 1, MaxPages);
  rails_.reserve(static_cast<std::size_t>(count));
  for (int page = 0; page < count; ++page) {
    rails_.emplace_back(seed + static_cast<std::uint32_t>(page), hostileTexts, address,
                        model.rails[static_cast<std::size_t>(page)], voutMode, model);
  }
}

std::span<PowerSupply> SimDevice::Reached() {
  if (page_ == AllPages) return rails_;
  if (OnMissingPage()) return {};
  return std::span(&Current(), 1);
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
  } else if (page_ == AllPages) {
    // A read on all pages answers from page 0; the other rails drop what was written.
    for (std::size_t rail = 1; rail < rails_.size(); ++rail) rails_[rail].Abort();
    Current().Start(read);
    return;
  }
  for (PowerSupply& rail : Reached()) rail.Start(read);
}

bool SimDevice::Write(std::uint8_t byte) {
  if (!written_ && paged_ && byte == pmbus::PAGE) {
    written_ = true;
    pageCommand_ = true;
    for (PowerSupply& rail : Reached()) rail.Abort();  // the rails never see the PAGE command
    return true;
  }
  if (!pageCommand_) {
    if (OnMissingPage()) {
      if (!written_) Current().NoteInvalidData();
      written_ = true;
      return true;  // acknowledged and dropped
    }
    written_ = true;
    bool acknowledged = true;
    for (PowerSupply& rail : Reached()) acknowledged = rail.Write(byte) && acknowledged;
    return acknowledged;
  }
  written_ = true;
  // PAGE's one data byte: a page the device has, or any with lax pages.
  if (refused_) return false;
  if (newPage_ || (!lax_ && byte >= rails_.size())) {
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
    return OnMissingPage() ? 0xFF : static_cast<std::uint8_t>(page_);
  }
  if (OnMissingPage()) return 0xFF;
  return Current().Read();
}

void SimDevice::Stop() {
  if (pageCommand_) {
    if (newPage_ && !refused_) page_ = *newPage_;
    Abort();
    return;
  }
  for (PowerSupply& rail : Reached()) rail.Stop();
}

void SimDevice::Abort() {
  if (!pageCommand_) {
    for (PowerSupply& rail : Reached()) rail.Abort();
  }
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
