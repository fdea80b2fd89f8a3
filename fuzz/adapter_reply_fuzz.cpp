// Random adapter bytes as the replies to a whole polling cycle and to every
// writer: the link and the readers must neither crash nor overflow, and no
// device byte may move the cursor outside the rows the link and the fields
// own, nor scroll the screen.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "access/Monitor.h"
#include "access/Polling.h"
#include "access/Writes.h"
#include "link/Link.h"
#include "platform/CommDevice.h"
#include "platform/Console.h"
#include "platform/HeadlessHost.h"
#include "registers/RegisterTable.h"
#include "screen/EditLine.h"
#include "screen/Screen.h"
#include "screen/ScreenView.h"
#include "serial/Serial.h"

namespace {

// Hands out the fuzzer's bytes a few at a time, as an adapter would.
class FuzzedAdapter : public CommDevice {
 public:
  FuzzedAdapter(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void Write(std::span<const std::uint8_t>) override {}
  std::size_t Read(std::span<std::uint8_t> out) override {
    if (offset_ >= size_) return 0;
    const std::size_t n = std::min({out.size(), size_ - offset_, std::size_t{1} + data_[offset_] % 7});
    std::copy_n(data_ + offset_, n, out.begin());
    offset_ += n;
    return n;
  }
  bool Exhausted() const { return offset_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HeadlessHost host({108, 41}, {108, 41});
  auto adapter = std::make_shared<FuzzedAdapter>(data, size);
  ClearPortResolvers();
  RegisterPortResolver([&](std::string_view) -> std::optional<PortTarget> { return PortTarget{{}, adapter, 0}; });
  // Every prompt is answered with 'c', so no reply is waited for twice. The
  // key's release is left out: with no main loop to take them, releases would
  // pile up in the input queue and every later prompt would have to pass them.
  host.onWait = [](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn wake) {
    h.Advance(timeout);
    if (wake == WakeOn::Input) h.Key('c', 0, false);
  };
  // A fresh session on the screen for every input.
  ScreenView view;
  Monitor monitor(view);
  EditLineState edit;
  InitScreen();
  const std::string heading = TheConsole().Text(0);
  if (monitor.Port.Open("fuzz") != 0) __builtin_trap();

  for (int pass = 0; pass < 2 * (RegisterCount + 1) && !adapter->Exhausted(); ++pass) {
    // As the main loop polls: the outcome is shown in its field.
    const PollOutcome outcome = PollNextEntry(monitor);
    if (outcome.index != NoEntry) {
      view.ReadingShown(RegisterTable[static_cast<std::size_t>(outcome.index)], outcome.reading);
    }
    if (TheConsole().Text(0) != heading) __builtin_trap();  // nothing scrolled or overwrote the headings
  }
  // Each writer once, on a short valid input; the commands on an empty line.
  struct Write {
    const char* name;
    bool command;
  };
  constexpr Write Writes[] = {{"Operation", false}, {"Vout Command", false},  {"Vout Trim", false},
                              {"Ton Delay", false}, {"Store User All", true}, {"Alert Response Add.", true}};
  for (const Write& write : Writes) {
    const int index = EntryIndex(write.name);
    if (index == NoEntry) __builtin_trap();
    SelectEntry(edit, index);
    EditKey(edit, monitor, write.command ? 13 : '1');
    if (!write.command) EditKey(edit, monitor, 13);
    if (TheConsole().Text(0) != heading) __builtin_trap();
  }
  monitor.Port.Close();
  ClearPortResolvers();
  return 0;
}
