// The simulated adapter and power supply inside this process, behind the
// CommDevice interface that a port handle can stand for. Replies are ready at
// once (no pacing). Everything written is kept in a transcript so tests can
// check exactly what the device received.
//
// The supply's time moves with the line: every character written or read
// advances it by one character time at 57600 baud (SetTimePerCharacter(0)
// freezes it; tests may also call Supply().Advance()).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/CommDevice.h"
#include "sim/Adapter.h"
#include "sim/ReplyBuffer.h"
#include "sim/SimOptions.h"

class InProcessAdapter : public CommDevice {
 public:
  explicit InProcessAdapter(const SimOptions& options = {});

  void Write(std::span<const std::uint8_t> bytes) override;
  std::size_t Read(std::span<std::uint8_t> out) override;

  const std::string& Transcript() const { return transcript_; }
  void ClearTranscript() { transcript_.clear(); }
  std::size_t Pending() const { return replies_.Pending(); }

  Adapter& Engine() { return adapter_; }
  PowerSupply& Supply() { return adapter_.Supply(); }
  void SetTimePerCharacter(std::chrono::nanoseconds time) { timePerCharacter_ = time; }

 private:
  Adapter adapter_;
  std::string transcript_;
  ReplyBuffer replies_;
  std::chrono::nanoseconds timePerCharacter_ = LineCharacterTime;
};
