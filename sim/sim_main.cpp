// pmbus-adapter-sim: the serial-to-I2C adapter as a program of its own, over
// the simulated power supply or a kernel I2C bus, on a new pseudo-terminal
// (its path is printed on a line of its own, again after each plug-in) or on a
// serial device. Serves until SIGTERM, SIGINT or SIGHUP; SIGUSR1 unplugs and
// plugs in again.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "adapter/I2cKernel.h"
#include "sim/SimOptions.h"
#include "sim/SimProcess.h"

namespace {

void PrintUsage() {
  std::fputs(
      "Usage: pmbus-adapter-sim [--bus sim[:OPTIONS] | --bus i2c:DEVICE] [--serial PATH]\n"
      "                         [--link PATH] [--log FILE] [OPTION[,OPTION=VALUE...]]...\n"
      "The serial-to-I2C adapter over the simulated PMBus power supply (the default) or\n"
      "a Linux I2C bus (DEVICE /dev/i2c-N, or N), served on a new pseudo-terminal whose\n"
      "path is printed, or on a serial device (raw, 57600 baud, 8N1), until SIGTERM,\n"
      "SIGINT or SIGHUP.\n"
      "  --bus BUS     sim, sim:OPTIONS, i2c:/dev/i2c-N or i2c:N\n"
      "  --serial PATH serve the serial device PATH instead of a pseudo-terminal\n"
      "  --link PATH   keep a symbolic link at PATH to the current pseudo-terminal\n"
      "  --log FILE    append every byte received, escaped, to FILE (same as log=FILE)\n"
      "SIGUSR1 unplugs (closes the line and removes the link) and plugs in again (a\n"
      "new pseudo-terminal behind the same link); the supply stays powered. Over a\n"
      "kernel bus replies are instant unless paced, and kernel failures are told on\n"
      "standard error.\n\n",
      stdout);
  std::fputs(std::string(SimHelpText()).c_str(), stdout);
}

// A serial device, raw at 57600 baud, 8N1, no flow control.
UniqueFd OpenSerial(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fd;
  termios settings{};
  if (tcgetattr(fd.Get(), &settings) != 0) return UniqueFd();
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  settings.c_cflag |= CLOCAL | CREAD | CS8;
  cfsetspeed(&settings, B57600);
  if (tcsetattr(fd.Get(), TCSANOW, &settings) != 0) return UniqueFd();
  tcflush(fd.Get(), TCIOFLUSH);
  return fd;
}

// Points `link` at `target`, replacing what was there in one step.
bool PointLink(const std::string& link, const std::string& target) {
  const std::string temporary = link + ".new" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) return false;
  if (rename(temporary.c_str(), link.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string optionText;
  std::string bus = "sim";
  std::string serialPath;
  std::string linkPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      PrintUsage();
      return 0;
    }
    if (argument == "--log" || argument == "--bus" || argument == "--serial" || argument == "--link") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "pmbus-adapter-sim: %s needs a value\n", argv[i]);
        return 2;
      }
      const std::string value = argv[++i];
      if (argument == "--log") {
        optionText += ",log=" + value;
      } else if (argument == "--bus") {
        bus = value;
      } else if (argument == "--serial") {
        serialPath = value;
      } else {
        linkPath = value;
      }
      continue;
    }
    optionText += ',';
    optionText += argument;
  }

  std::string device;
  AdapterBusKind kind = AdapterBusKind::Sim;
  if (bus.starts_with("sim:")) {
    optionText = bus.substr(4) + optionText;
  } else if (bus.starts_with("i2c:")) {
    kind = AdapterBusKind::I2c;
    const std::size_t comma = bus.find(',');
    if (comma != std::string::npos) optionText = bus.substr(comma + 1) + optionText;
    device = I2cDevicePath(std::string_view(bus).substr(0, comma));
    if (device.empty()) {
      std::fprintf(stderr, "pmbus-adapter-sim: bad I2C bus '%s' (i2c:/dev/i2c-N or i2c:N)\n", bus.c_str());
      return 2;
    }
  } else if (bus != "sim") {
    std::fprintf(stderr, "pmbus-adapter-sim: unknown bus '%s' (sim or i2c:DEVICE)\n", bus.c_str());
    return 2;
  }
  if (!serialPath.empty() && !linkPath.empty()) {
    std::fputs("pmbus-adapter-sim: --link is for a pseudo-terminal, not with --serial\n", stderr);
    return 2;
  }

  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions(optionText, error, kind);
  if (!options) {
    std::fprintf(stderr, "pmbus-adapter-sim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (!options->logPath.empty()) {
    std::FILE* log = std::fopen(options->logPath.c_str(), "a");
    if (log == nullptr) {
      std::perror(("pmbus-adapter-sim: " + options->logPath).c_str());
      return 1;
    }
    std::fclose(log);
  }
  if (kind == AdapterBusKind::I2c) {
    int openError = 0;
    std::string message;
    if (!OpenI2cDevice(device, openError, message)) {
      std::fprintf(stderr, "pmbus-adapter-sim: %s\n", message.c_str());
      return 1;
    }
  }

  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  const UniqueFd signals(signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));

  // A new line: the serial device again, or a new pseudo-terminal behind the link.
  const auto plugIn = [&]() -> UniqueFd {
    if (!serialPath.empty()) {
      UniqueFd fd = OpenSerial(serialPath);
      if (!fd) std::fprintf(stderr, "pmbus-adapter-sim: %s: %s\n", serialPath.c_str(), std::strerror(errno));
      return fd;
    }
    std::optional<PseudoTerminal> terminal = OpenPseudoTerminal();
    if (!terminal) {
      std::perror("pmbus-adapter-sim: cannot create a pseudo-terminal");
      return UniqueFd();
    }
    if (!linkPath.empty() && !PointLink(linkPath, terminal->slavePath)) {
      std::fprintf(stderr, "pmbus-adapter-sim: %s: %s\n", linkPath.c_str(), std::strerror(errno));
      return UniqueFd();
    }
    std::printf("%s\n", terminal->slavePath.c_str());
    std::fflush(stdout);
    return std::move(terminal->master);
  };
  UniqueFd line = plugIn();
  if (!line) return 1;

  const RunSettings settings{.signals = signals.Get(), .replug = plugIn, .unplugged = [&] {
                               if (!linkPath.empty()) unlink(linkPath.c_str());
                             }};
  const int status = kind == AdapterBusKind::I2c ? RunI2cAdapter(std::move(line), device, *options, settings, stderr)
                                                 : RunSimulator(std::move(line), *options, settings);
  if (!linkPath.empty()) unlink(linkPath.c_str());
  return status;
}
