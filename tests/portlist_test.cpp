// `--list` over a made-up /dev and /sys.
#include "platform/PortList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class PortListTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("pmbusmon-portlist-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "sys/bus/drivers");
  }
  void TearDown() override { fs::remove_all(root); }

  // A tty class entry, with a driver when `driver` is not empty.
  void Tty(const std::string& name, const std::string& driver, int uartType = -1) {
    const fs::path dir = root / "sys/class/tty" / name;
    fs::create_directories(dir / "device");
    if (!driver.empty()) {
      fs::create_directories(root / "sys/bus/drivers" / driver);
      fs::create_directory_symlink(root / "sys/bus/drivers" / driver, dir / "device/driver");
    }
    if (uartType >= 0) std::ofstream(dir / "type") << uartType << '\n';
  }

  std::string List() {
    std::ostringstream out;
    ListSerialPorts(out, root);
    return out.str();
  }

  fs::path root;
};

constexpr const char* NoBuses =
    "No I2C buses (/dev/i2c-*): the kernel's i2c-dev module may need loading (modprobe i2c-dev).\n";

TEST_F(PortListTree, NothingThere) { EXPECT_EQ(List(), std::string("No serial ports found.\n") + NoBuses); }

TEST_F(PortListTree, ListsLinksAndDevicesWithDrivers) {
  fs::create_directories(root / "dev/serial/by-id");
  std::ofstream(root / "dev/ttyUSB0").put('\n');
  fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_Dongle\x1b[2J-if00");
  Tty("ttyUSB0", "ftdi_sio");
  Tty("ttyS0", "serial8250", 0);  // placeholder without a UART
  // A UART behind the serial core's port and controller devices.
  const fs::path uart = root / "sys/devices/platform/serial8250";
  const fs::path portDevice = uart / "serial8250:0/serial8250:0.1";
  fs::create_directories(portDevice);
  for (const auto& [dir, driver] :
       {std::pair(portDevice, "port"), std::pair(portDevice.parent_path(), "ctrl"), std::pair(uart, "serial8250")}) {
    fs::create_directories(root / "sys/bus/drivers" / driver);
    fs::create_directory_symlink(root / "sys/bus/drivers" / driver, dir / "driver");
  }
  fs::create_directories(root / "sys/class/tty/ttyS1");
  fs::create_directory_symlink(portDevice, root / "sys/class/tty/ttyS1/device");
  std::ofstream(root / "sys/class/tty/ttyS1/type") << "4\n";
  Tty("ttyS2", "");  // no driver
  Tty("ttyACM10", "cdc_acm");
  Tty("ttyACM2", "cdc_acm");
  Tty("tty0", "vt");
  Tty("ttyUSBx", "ftdi_sio");

  EXPECT_EQ(List(),
            "  /dev/serial/by-id/usb-FTDI_Dongle\\x1B[2J-if00 -> /dev/ttyUSB0\n"
            "  /dev/ttyACM2  (cdc_acm)\n"
            "  /dev/ttyACM10  (cdc_acm)\n"
            "  /dev/ttyS1  (serial8250)\n"
            "  /dev/ttyUSB0  (ftdi_sio)\n" +
                std::string(NoBuses));
}

TEST_F(PortListTree, ListsI2cBusesWithTheirAdaptersNames) {
  fs::create_directories(root / "dev");
  for (const char* name : {"i2c-10", "i2c-2", "i2c-0", "i2c-3", "i2c-x", "i2c-"}) std::ofstream(root / "dev" / name);
  fs::create_directories(root / "sys/class/i2c-dev/i2c-2");
  std::ofstream(root / "sys/class/i2c-dev/i2c-2/name") << "SMBus I801 adapter at efa0\n";
  // i2c-dev's name wins; the I2C core's is the fallback.
  fs::create_directories(root / "sys/bus/i2c/devices/i2c-2");
  std::ofstream(root / "sys/bus/i2c/devices/i2c-2/name") << "not this one\n";
  fs::create_directories(root / "sys/bus/i2c/devices/i2c-3");
  std::ofstream(root / "sys/bus/i2c/devices/i2c-3/name") << "1e78a200.i2c-bus\n";
  fs::create_directories(root / "sys/class/i2c-dev/i2c-10");
  std::ofstream(root / "sys/class/i2c-dev/i2c-10/name") << "evil\x1b]0;pwned\x07\x9b"
                                                           "2J\n";
  Tty("ttyUSB0", "ftdi_sio");

  EXPECT_EQ(List(),
            "  /dev/ttyUSB0  (ftdi_sio)\n"
            "  i2c:/dev/i2c-0\n"
            "  i2c:/dev/i2c-2  (SMBus I801 adapter at efa0)\n"
            "  i2c:/dev/i2c-3  (1e78a200.i2c-bus)\n"
            "  i2c:/dev/i2c-10  (evil\\x1B]0;pwned\\x07\\x9B2J)\n");
}

TEST(PortList, RealMachineDoesNotFail) {
  std::ostringstream out;
  ListSerialPorts(out);
  EXPECT_FALSE(out.str().empty());
}

}  // namespace
