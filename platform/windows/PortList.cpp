/*
 * Reads the system's table of serial ports from the registry and prints it, one port to a line.
 * The one-argument ListSerialPorts collects the entries afresh on each call and hands them to the
 * other overload, which sorts and prints its own copy without touching the registry. A table that
 * cannot be opened gives an empty list, and so the "none found" line.
 */
#include "platform/PortList.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/PrintableName.h"
#include "platform/windows/WinTypes.h"

namespace {

// Natural order: COM2 before COM10.
bool NameBefore(const SerialPortEntry& a, const SerialPortEntry& b) {
  // Splits a name at its first digit: COM10 becomes (COM, 10) and sorts after (COM, 2), where
  // plain text order would put it first. A name without digits keeps its whole text, with the
  // number 0.
  const auto split = [](const std::string& name) {
    const auto digits = name.find_first_of("0123456789");
    unsigned long number = 0;
    if (digits != std::string::npos) std::from_chars(name.data() + digits, name.data() + name.size(), number);
    return std::pair(name.substr(0, digits), number);
  };
  return split(a.port) < split(b.port);
}

class RegistryKey {
 public:
  RegistryKey(HKEY parent, const char* path) {
    if (RegOpenKeyExA(parent, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::vector<SerialPortEntry> RegisteredPorts() {
  std::vector<SerialPortEntry> ports;
  const RegistryKey key(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  if (key.Get() == nullptr) return ports;
  for (DWORD index = 0;; ++index) {
    std::array<char, 256> name{};
    std::array<BYTE, 256> data{};
    // Set again each round, because the call overwrites both lengths with the sizes it found.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size() - 1);
    DWORD type = 0;
    const LONG status =
        RegEnumValueA(key.Get(), index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    // The stored length usually counts the terminating zero: COM3 then arrives as 5 bytes, and the
    // loop below cuts it to 4.
    std::string port(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(dataLength, data.size() - 1));
    while (!port.empty() && port.back() == '\0') port.pop_back();
    ports.push_back({std::move(port), std::string(name.data(), std::min<std::size_t>(nameLength, name.size()))});
  }
  return ports;
}

}  // namespace

void ListSerialPorts(std::ostream& out) { ListSerialPorts(out, RegisteredPorts()); }

void ListSerialPorts(std::ostream& out, std::vector<SerialPortEntry> ports) {
  std::sort(ports.begin(), ports.end(), NameBefore);
  for (const auto& entry : ports) {
    out << "  " << PrintableName(entry.port) << "  (" << PrintableName(entry.device) << ")\n";
  }
  if (ports.empty()) out << "No serial ports found.\n";
}

std::string_view PortNamesHelp() {
  return "  COMn              the n-th serial port; a USB adapter shows up as one\n"
         "                    (pmbusmon --list, or the Device Manager)\n"
         "  \\\\.\\NAME          any other device by its name in the device namespace\n";
}
