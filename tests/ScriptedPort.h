// A scripted adapter for tests of everything that talks over a session's port.
//
// ScriptedDevice is an in-process CommDevice: tests queue the bytes the
// adapter answers with (Reply) and read back every byte the program wrote
// (Written). It can also answer by itself: onWrite sees each chunk written
// and may queue replies; AnswerEveryTransaction installs an adapter whose
// device acknowledges every byte.
//
// ScriptedPortTest is a fixture with a HeadlessHost (108x41 console, fake
// clock) and a fresh session on the screen (a ScreenView and a Monitor) whose
// Port is opened on a fresh ScriptedDevice in non-blocking read mode. A
// program that would wait for the operator with no key queued fails the test
// instead of spinning forever.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "access/Monitor.h"
#include "access/Polling.h"
#include "link/Link.h"
#include "platform/CommDevice.h"
#include "platform/Console.h"
#include "platform/HeadlessHost.h"
#include "registers/RegisterTable.h"
#include "screen/EditLine.h"
#include "screen/ScreenView.h"
#include "serial/Serial.h"

namespace scripted {

class ScriptedDevice : public CommDevice {
 public:
  void Write(std::span<const std::uint8_t> bytes) override {
    const std::string_view chunk(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    written_.append(chunk);
    if (onWrite) onWrite(*this, chunk);
  }

  std::size_t Read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), pending_.size());
    std::copy_n(pending_.begin(), n, out.begin());
    pending_.erase(0, n);
    return n;
  }

  // Queues bytes for the program to read.
  void Reply(std::string_view bytes) { pending_.append(bytes); }
  // Reply bytes the program has not read yet.
  std::size_t Unread() const { return pending_.size(); }
  // Every byte the program wrote, in order.
  const std::string& Written() const { return written_; }
  void ClearWritten() { written_.clear(); }

  std::function<void(ScriptedDevice&, std::string_view chunk)> onWrite;

 private:
  std::string pending_;
  std::string written_;
};

inline constexpr const char* PortName = "scripted-test-port";

// The device the next CSerial::Open(PortName) connects to.
inline std::shared_ptr<ScriptedDevice>& CurrentDevice() {
  static std::shared_ptr<ScriptedDevice> device;
  return device;
}

// Registers the scripted port's name, unless it resolves already (another
// test may have cleared the resolvers since).
inline void RegisterScriptedPort() {
  if (ResolvePortName(PortName)) return;
  RegisterPortResolver([](std::string_view name) -> std::optional<PortTarget> {
    if (name != PortName || !CurrentDevice()) return std::nullopt;
    PortTarget target;
    target.device = CurrentDevice();
    return target;
  });
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reply of an adapter whose device acknowledges every byte put on the
// bus: 'K' for each byte after an even (write) address and for each odd
// (read) address, then "01" for every byte read (a process call thus reads
// the count 1) and a line feed. A block read (count 00) gets an empty text.
// "Q", the alert line, gets "FF\n".
inline std::string AcknowledgeAll(std::string_view transaction) {
  if (transaction == "Q") return "FF\n";
  std::string acknowledgements;
  std::string data;
  bool reads = false;
  std::size_t i = 0;
  while (i < transaction.size()) {
    if (transaction[i] != 'S') {
      ++i;
      continue;
    }
    ++i;
    std::vector<int> bytes;
    while (i + 1 < transaction.size() && HexValue(transaction[i]) >= 0 && HexValue(transaction[i + 1]) >= 0) {
      bytes.push_back(HexValue(transaction[i]) * 16 + HexValue(transaction[i + 1]));
      i += 2;
    }
    if (bytes.empty()) continue;
    if (bytes[0] % 2 == 1) {
      reads = true;
      acknowledgements += 'K';
      if (bytes.size() > 1) {
        for (int n = 0; n < bytes[1]; ++n) data += "01";
      }
    } else {
      acknowledgements.append(bytes.size(), 'K');
    }
  }
  return acknowledgements + data + (reads ? "\n" : "");
}

// Answers each transaction as it completes (at its "P", or "Q"); counts them.
struct TransactionAnswerer {
  std::string partial;
  int transactions = 0;
  std::function<std::string(std::string_view)> answer = AcknowledgeAll;

  void operator()(ScriptedDevice& device, std::string_view chunk) {
    for (const char c : chunk) {
      partial += c;
      if (c == 'P' || c == 'Q') {
        ++transactions;
        device.Reply(answer(partial));
        partial.clear();
      } else if (c == '\n') {
        partial.clear();
      }
    }
  }
};

inline std::shared_ptr<TransactionAnswerer> AnswerEveryTransaction(ScriptedDevice& device) {
  auto answerer = std::make_shared<TransactionAnswerer>();
  device.onWrite = [answerer](ScriptedDevice& d, std::string_view chunk) { (*answerer)(d, chunk); };
  return answerer;
}

// The written stream cut into transactions, each ending at its "P" (or "Q").
inline std::vector<std::string> SplitTransactions(std::string_view written) {
  std::vector<std::string> transactions;
  std::string current;
  for (const char c : written) {
    current += c;
    if (c == 'P' || c == 'Q') {
      transactions.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) transactions.push_back(current);
  return transactions;
}

// Transactions with a single start: the writes, commands and the alert
// response read; polling reads all have a repeated start (or are "Q").
inline std::vector<std::string> OperatorTransactions(std::string_view written) {
  std::vector<std::string> result;
  for (const std::string& t : SplitTransactions(written)) {
    if (std::count(t.begin(), t.end(), 'S') == 1) result.push_back(t);
  }
  return result;
}

// The characters of `count` cells of a row.
inline std::string Cells(int row, int column, int count) { return TheConsole().Text(row, column, count); }

// Every cell of the screen at one moment, to compare with later.
class ScreenShot {
 public:
  ScreenShot() : size_(TheConsole().Size()) {
    for (int row = 0; row < size_.Y; ++row) {
      for (int column = 0; column < size_.X; ++column) cells_.push_back(TheConsole().At(column, row));
    }
  }
  ConsoleCell At(int column, int row) const {
    if (column < 0 || row < 0 || column >= size_.X || row >= size_.Y) return ConsoleCell{0, 0};
    return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(size_.X) + static_cast<std::size_t>(column)];
  }
  std::string Text(int row) const {
    std::string text;
    for (int column = 0; column < size_.X; ++column) text.push_back(static_cast<char>(At(column, row).ch));
    return text;
  }

 private:
  COORD size_;
  std::vector<ConsoleCell> cells_;
};

class ScriptedPortTest : public ::testing::Test {
 protected:
  // Waits the program may make in one test before it counts as stuck: a
  // prompt with no key queued waits forever on the fake clock.
  static constexpr int WaitLimit = 5000;

  void SetUp() override {
    device = std::make_shared<ScriptedDevice>();
    CurrentDevice() = device;
    RegisterScriptedPort();
    ASSERT_EQ(monitor.Port.Open(PortName), 0);
    ASSERT_EQ(monitor.Port.SetReadMode(CSerial::ReadNonBlocking), 0);
    host.onWait = [this](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
      if (++waits > WaitLimit) throw std::runtime_error("the program is waiting for input that never comes");
      h.Advance(timeout);
    };
  }

  void TearDown() override {
    monitor.Port.Close();
    CurrentDevice().reset();
  }

  // One main-loop poll: reads the entry at the session's PollIndex and shows
  // the outcome in its field, as the main loop does.
  PollOutcome PollNext() {
    const PollOutcome outcome = PollNextEntry(monitor);
    if (outcome.index != NoEntry) {
      view.ReadingShown(RegisterTable[static_cast<std::size_t>(outcome.index)], outcome.reading);
    }
    return outcome;
  }

  // Reads `entry`, of any kind, and shows the reading in its field; kinds
  // that polling skips show nothing, as in the main loop.
  Reading PollShown(const RegisterEntry& entry) {
    const Reading reading = PollEntry(monitor, entry);
    if (IsPolled(entry.kind)) view.ReadingShown(entry, reading);
    return reading;
  }

  HeadlessHost host{COORD{108, 41}, COORD{108, 41}};
  // A fresh session for every test.
  ScreenView view;
  Monitor monitor{view};
  EditLineState edit;  // the screen's edit line
  std::shared_ptr<ScriptedDevice> device;
  int waits = 0;
};

}  // namespace scripted
