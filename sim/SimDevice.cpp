#include "sim/SimDevice.h"

#include <algorithm>
#include <array>

#include "registers/Pmbus.h"
#include "sim/SmbusPec.h"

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

void SimDevice::SetPec(bool required, std::uint32_t corruptEvery) {
  pecRequired_ = required;
  corruptEvery_ = corruptEvery;
  if (required) {
    for (PowerSupply& rail : rails_) rail.AnnouncePec();
  }
}

void SimDevice::RefuseQuery() {
  for (PowerSupply& rail : rails_) rail.RefuseQuery();
}

void SimDevice::Start(bool read) {
  // The code runs on from the write segment over the read address; a
  // transaction that starts with a read starts it afresh.
  const auto segmentAddress = static_cast<std::uint8_t>(address_ | (read ? 1 : 0));
  pec_ = sim::PecAfter(inTransaction_ ? pec_ : 0, segmentAddress);
  inTransaction_ = true;
  pecSent_ = false;
  pageAnswered_ = false;
  if (!read) {
    pecTaken_ = false;
    pecRefused_ = false;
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

bool SimDevice::WriteComplete() {
  if (pageCommand_) return newPage_.has_value() && !refused_;
  if (!written_ || OnMissingPage()) return false;
  return Current().WriteComplete();
}

bool SimDevice::Write(std::uint8_t byte) {
  if (pecRefused_) return false;
  if (pecTaken_) {
    // Nothing follows a PEC: the write was not what it said, and is dropped.
    pecTaken_ = false;
    pecRefused_ = true;
    Current().NoteInvalidData();
    return false;
  }
  if (WriteComplete()) {
    // One byte more than the command takes: its PEC. A device that requires
    // PEC refuses a wrong one as such; the others take it for a byte beyond
    // the command, refused as invalid data below.
    if (byte == pec_) return pecTaken_ = true;
    if (pecRequired_) {
      pecRefused_ = true;
      Current().NotePecFailed();
      return false;
    }
  }
  pec_ = sim::PecAfter(pec_, byte);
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

std::optional<std::uint8_t> SimDevice::ReadData() {
  if (pageCommand_) {
    if (!pageRead_) return std::nullopt;
    pageRead_ = false;  // one byte; then its PEC
    if (OnMissingPage()) return std::nullopt;
    pageAnswered_ = true;
    return static_cast<std::uint8_t>(page_);
  }
  if (OnMissingPage() || !Current().Answering()) return std::nullopt;
  return Current().Read();
}

std::uint8_t SimDevice::SendPec() {
  pecSent_ = true;
  ++pecsSent_;
  const bool corrupt = corruptEvery_ != 0 && pecsSent_ % corruptEvery_ == 0;
  return corrupt ? static_cast<std::uint8_t>(~pec_) : pec_;
}

std::uint8_t SimDevice::Read() {
  if (pecSent_) return 0xFF;
  if (const std::optional<std::uint8_t> data = ReadData()) {
    pec_ = sim::PecAfter(pec_, *data);
    return *data;
  }
  // Past the answer: its PEC, when there was an answer.
  const bool answered = pageCommand_ ? pageAnswered_ : !OnMissingPage() && Current().Answered();
  return answered ? SendPec() : std::uint8_t{0xFF};
}

void SimDevice::Stop() {
  inTransaction_ = false;
  if (pecRefused_ || (pecRequired_ && !pecTaken_ && WriteComplete())) {
    // A wrong PEC, or none where one is required: the write is dropped.
    if (!pecRefused_) Current().NotePecFailed();
    Abort();
    return;
  }
  if (pageCommand_) {
    if (newPage_ && !refused_) page_ = *newPage_;
    Abort();
    return;
  }
  for (PowerSupply& rail : Reached()) rail.Stop();
}

void SimDevice::Abort() {
  inTransaction_ = false;
  pecTaken_ = false;
  pecRefused_ = false;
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
