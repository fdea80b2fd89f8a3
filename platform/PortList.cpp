#include "platform/PortList.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/PrintableName.h"

namespace fs = std::filesystem;

namespace {

// `path` with `root` taken off its front, as an absolute path.
std::string UnderRoot(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return path.string();
  return (fs::path("/") / relative).string();
}

bool IsSerialName(std::string_view name) {
  constexpr std::string_view Prefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
  for (const auto prefix : Prefixes) {
    if (name.size() > prefix.size() && name.starts_with(prefix) &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](char ch) { return ch >= '0' && ch <= '9'; })) {
      return true;
    }
  }
  return false;
}

// Legacy 8250 ports exist whether or not a UART answers; their type is 0.
bool UnknownUart(const fs::path& ttyDir) {
  std::ifstream typeFile(ttyDir / "type");
  int type = -1;
  return typeFile >> type && type == 0;
}

// The driver behind a tty device. The serial core's own "port" and "ctrl"
// devices stand between a UART's tty and its driver on newer kernels: look
// past them.
std::string DriverName(const fs::path& device) {
  std::error_code error;
  fs::path at = fs::canonical(device, error);
  if (error) return {};
  std::string first;
  for (int level = 0; level < 4 && !at.empty(); ++level, at = at.parent_path()) {
    const std::string name = fs::read_symlink(at / "driver", error).filename().string();
    if (error) continue;
    if (name != "port" && name != "ctrl") return name;
    if (first.empty()) first = name;
  }
  return first;
}

// Natural order: ttyS2 before ttyS10.
bool NameBefore(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& name) {
    const auto digits = name.find_first_of("0123456789");
    unsigned long number = 0;
    if (digits != std::string::npos) std::from_chars(name.data() + digits, name.data() + name.size(), number);
    return std::pair(name.substr(0, digits), number);
  };
  return split(a) < split(b);
}

bool IsI2cName(std::string_view name) {
  constexpr std::string_view Prefix = "i2c-";
  return name.size() > Prefix.size() && name.starts_with(Prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(Prefix.size()), name.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The first line of a sysfs attribute, at most a line's worth of it.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  if (line.size() > 80) line.resize(80);
  return line;
}

// The I2C adapter's name as i2c-dev or the I2C core tells it.
std::string I2cAdapterName(const fs::path& root, const std::string& name) {
  for (const fs::path& file :
       {root / "sys/class/i2c-dev" / name / "name", root / "sys/bus/i2c/devices" / name / "name"}) {
    std::error_code error;
    if (fs::exists(file, error)) return FirstLine(file);
  }
  return {};
}

}  // namespace

void ListSerialPorts(std::ostream& out) { ListSerialPorts(out, "/"); }

std::string_view PortNamesHelp() {
  return "  COMn              the n-th serial port, /dev/ttyS(n-1)\n"
         "  ttyUSB0, ttyACM0  a device under /dev\n"
         "  /dev/serial/...   any path to a serial device\n"
         "  i2c:/dev/i2c-N    a Linux I2C bus through the built-in adapter (also i2c:N;\n"
         "                    i2c:N,OPTIONS takes the options below not marked *)\n";
}

void ListSerialPorts(std::ostream& out, const fs::path& root) {
  std::error_code error;
  bool any = false;

  std::vector<fs::path> links;
  for (fs::directory_iterator it(root / "dev/serial/by-id", error), end; !error && it != end; it.increment(error)) {
    links.push_back(it->path());
  }
  std::sort(links.begin(), links.end());
  for (const auto& link : links) {
    const fs::path target = fs::weakly_canonical(link, error);
    if (error) continue;
    out << "  " << PrintableName(UnderRoot(link, root)) << " -> " << PrintableName(UnderRoot(target, root)) << '\n';
    any = true;
  }

  std::vector<std::string> devices;
  const fs::path classDir = root / "sys/class/tty";
  error.clear();
  for (fs::directory_iterator it(classDir, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!IsSerialName(name)) continue;
    std::error_code missing;
    if (!fs::exists(entry.path() / "device/driver", missing)) continue;
    if (name.starts_with("ttyS") && UnknownUart(entry.path())) continue;
    devices.push_back(name);
  }
  std::sort(devices.begin(), devices.end(), NameBefore);
  for (const auto& name : devices) {
    out << "  /dev/" << PrintableName(name);
    if (const std::string driver = DriverName(classDir / name / "device"); !driver.empty()) {
      out << "  (" << PrintableName(driver) << ')';
    }
    out << '\n';
    any = true;
  }

  std::vector<std::string> buses;
  error.clear();
  for (fs::directory_iterator it(root / "dev", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsI2cName(name)) buses.push_back(name);
  }
  // By bus number: i2c-2 before i2c-10.
  const auto number = [](const std::string& name) {
    unsigned long value = 0;
    std::from_chars(name.data() + 4, name.data() + name.size(), value);
    return value;
  };
  std::sort(buses.begin(), buses.end(), [&](const auto& a, const auto& b) { return number(a) < number(b); });
  for (const auto& name : buses) {
    out << "  i2c:/dev/" << name;
    if (const std::string adapter = I2cAdapterName(root, name); !adapter.empty()) {
      out << "  (" << PrintableName(adapter) << ')';
    }
    out << '\n';
  }

  if (!any) out << "No serial ports found.\n";
  // Buses exist only once i2c-dev is loaded; without it a machine with I2C
  // adapters shows none.
  if (buses.empty())
    out << "No I2C buses (/dev/i2c-*): the kernel's i2c-dev module may need loading (modprobe i2c-dev).\n";
}
