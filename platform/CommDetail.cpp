#include "platform/CommDetail.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>

#include "platform/SystemError.h"

namespace comm {
namespace {

struct BaudSpeed {
  DWORD baud;
  speed_t speed;
};

// clang-format off
constexpr BaudSpeed BaudSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};
// clang-format on

std::optional<speed_t> SpeedFor(DWORD baud) {
  for (const auto& entry : BaudSpeeds) {
    if (entry.baud == baud) return entry.speed;
  }
  return std::nullopt;
}

std::optional<DWORD> BaudFor(speed_t speed) {
  for (const auto& entry : BaudSpeeds) {
    if (entry.speed == speed) return entry.baud;
  }
  return std::nullopt;
}

// n for "COMn" in any letter case, n from 1 to 999999.
std::optional<unsigned> ComNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 9) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return std::nullopt;
  }
  const std::string_view digits = name.substr(3);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size() || number == 0) return std::nullopt;
  return number;
}

}  // namespace

DeviceNode DeviceNodeFor(std::string_view name) {
  constexpr std::string_view DeviceNamespace = "\\\\.\\";
  if (name.starts_with(DeviceNamespace)) name.remove_prefix(DeviceNamespace.size());
  if (name.empty()) return {.path = {}, .error = ERROR_FILE_NOT_FOUND};
  if (const auto number = ComNumber(name)) return {.path = "/dev/ttyS" + std::to_string(*number - 1)};
  if (name.find('/') != std::string_view::npos) return {.path = std::string(name)};
  if (name.find("..") != std::string_view::npos) return {.path = {}, .error = ERROR_INVALID_NAME};
  return {.path = "/dev/" + std::string(name)};
}

// The numbers themselves; the public forms below also note the system error.
DWORD OpenErrorCode(int error);
DWORD ErrorCode(int error);

DWORD OpenErrorFromErrno(int error) {
  const DWORD code = OpenErrorCode(error);
  NoteSystemError(error, code);
  return code;
}

DWORD ErrorFromErrno(int error) {
  const DWORD code = ErrorCode(error);
  NoteSystemError(error, code);
  return code;
}

DWORD OpenErrorCode(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case ELOOP: return ERROR_FILE_NOT_FOUND;
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;
    default: return ErrorCode(error);
  }
}

DWORD ErrorCode(int error) {
  switch (error) {
    case 0: return ERROR_GEN_FAILURE;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTTY: return ERROR_INVALID_FUNCTION;
    case ENODEV:
    case ENXIO: return ERROR_NOT_READY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD TermiosFromDcb(const DCB& dcb, termios& state) {
  const auto speed = SpeedFor(dcb.BaudRate);
  if (!speed) return ERROR_INVALID_PARAMETER;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return ERROR_INVALID_PARAMETER;
  if (dcb.Parity > SPACEPARITY) return ERROR_INVALID_PARAMETER;
  switch (dcb.StopBits) {
    case ONESTOPBIT: break;
    case ONE5STOPBITS:
      if (dcb.ByteSize != 5) return ERROR_INVALID_PARAMETER;
      break;
    case TWOSTOPBITS:
      if (dcb.ByteSize == 5) return ERROR_INVALID_PARAMETER;
      break;
    default: return ERROR_INVALID_PARAMETER;
  }
  if (dcb.fDtrControl > DTR_CONTROL_HANDSHAKE) return ERROR_INVALID_PARAMETER;
  if (dcb.fRtsControl == RTS_CONTROL_TOGGLE) return ERROR_INVALID_PARAMETER;
  if ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar) return ERROR_INVALID_PARAMETER;

  termios next = state;
  cfmakeraw(&next);
  constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  next.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  next.c_cflag |= CREAD | CLOCAL | HUPCL | Sizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case ODDPARITY: next.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: next.c_cflag |= PARENB; break;
    case MARKPARITY: next.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: next.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (dcb.StopBits != ONESTOPBIT) next.c_cflag |= CSTOPB;
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) next.c_cflag |= CRTSCTS;
  next.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR);
  if (dcb.fOutX) next.c_iflag |= IXON;
  if (dcb.fInX) next.c_iflag |= IXOFF;
  if (dcb.fParity && dcb.Parity != NOPARITY) next.c_iflag |= INPCK;
  next.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  next.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  // VMIN 1 makes read() on the non-blocking descriptor fail with EAGAIN when
  // nothing is there, so that a return of 0 can only mean a hang-up.
  next.c_cc[VMIN] = 1;
  next.c_cc[VTIME] = 0;
  if (cfsetispeed(&next, *speed) != 0 || cfsetospeed(&next, *speed) != 0) return ERROR_INVALID_PARAMETER;
  state = next;
  return 0;
}

DCB DcbFromTermios(const termios& state, const DCB& base) {
  DCB dcb = base;
  dcb.DCBlength = sizeof(DCB);
  if (const auto baud = BaudFor(cfgetospeed(&state))) dcb.BaudRate = *baud;
  switch (state.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
  }
  const bool parity = (state.c_cflag & PARENB) != 0;
  const bool odd = (state.c_cflag & PARODD) != 0;
  if (!parity) {
    dcb.Parity = NOPARITY;
  } else if (state.c_cflag & CMSPAR) {
    dcb.Parity = odd ? MARKPARITY : SPACEPARITY;
  } else {
    dcb.Parity = odd ? ODDPARITY : EVENPARITY;
  }
  dcb.fParity = parity && (state.c_iflag & INPCK) != 0;
  if (state.c_cflag & CSTOPB) {
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  } else {
    dcb.StopBits = ONESTOPBIT;
  }
  const bool ctsRts = (state.c_cflag & CRTSCTS) != 0;
  dcb.fOutxCtsFlow = ctsRts;
  if (ctsRts) {
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  } else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
  }
  dcb.fOutX = (state.c_iflag & IXON) != 0;
  dcb.fInX = (state.c_iflag & IXOFF) != 0;
  dcb.XonChar = static_cast<char>(state.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(state.c_cc[VSTOP]);
  return dcb;
}

}  // namespace comm
