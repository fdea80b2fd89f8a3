// The screen as a view of the session: the TX and RX status lines, the
// operator's prompts, error boxes, value fields and edit-line messages, drawn
// on the console at the places of the screen map.
#pragma once

#include "access/Monitor.h"

class ScreenView : public MonitorEvents {
 public:
  void Transmitted(std::string_view text) override;
  void ReceiveStarted() override;
  void Received(std::string_view chunk) override;
  std::int32_t Prompt(const LinkPrompt& prompt) override;
  void PortFailed(const PortFailure& failure) override;
  std::optional<std::int32_t> TakeKey() override;
  void Idle(std::chrono::milliseconds timeout, bool port) override;
  void Pause(std::chrono::microseconds duration) override;
  std::int32_t SillyWait() override;
  void WriteReported(const WriteOutcome& outcome) override;
  void ReadingShown(const RegisterEntry& entry, const Reading& reading) override;
};
