// i2c_probe: asks a Linux I2C adapter through /dev/i2c-N what it can do and
// how each kind of transfer ends, printing the errno name of every failure.
// It uses the raw i2c-dev ioctls only (I2C_FUNCS, I2C_SLAVE, I2C_RDWR,
// I2C_SMBUS, I2C_PEC), the same interface the monitor's kernel back end uses.
//
// Built static so that it runs in the QEMU rigs' busybox initramfs:
//   g++ -std=c++20 -O2 -static -o i2c_probe tests/qemu/i2c_probe.cpp
//   arm-linux-gnueabihf-g++ -std=c++20 -O2 -static -o i2c_probe.armhf tests/qemu/i2c_probe.cpp
//
// Usage:
//   i2c_probe DEV funcs
//   i2c_probe DEV [pec] ADDR OP [CMD [VALUE]]
//   i2c_probe DEV suite --present A [--absent A] [--byte C] [--word C] [--block C]
//                       [--bad C] [--write C] [--value V] [--send C]
//     defaults: absent 0x30, byte 0x98, word 0x8b, block 0x99, bad 0xf5,
//     write 0x21, value 0x0123, send 0x03
//
// One line per transfer:
//   <op> addr=0x40 cmd=0x8b: OK <data>
//   <op> addr=0x30 cmd=0x8b: FAIL ENXIO (No such device or address)
// A single OP exits 0 when the transfer succeeded and 1 when it failed; funcs
// and suite exit 0 unless the device cannot be opened.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* errno_name(int e) {
  switch (e) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EINTR: return "EINTR";
    case EIO: return "EIO";
    case ENXIO: return "ENXIO";
    case EAGAIN: return "EAGAIN";
    case ENOMEM: return "ENOMEM";
    case EACCES: return "EACCES";
    case EFAULT: return "EFAULT";
    case EBUSY: return "EBUSY";
    case ENODEV: return "ENODEV";
    case EINVAL: return "EINVAL";
    case ENOTTY: return "ENOTTY";
    case ENOSPC: return "ENOSPC";
    case ERANGE: return "ERANGE";
    case ENOSYS: return "ENOSYS";
    case ENODATA: return "ENODATA";
    case ETIME: return "ETIME";
    case EPROTO: return "EPROTO";
    case EBADMSG: return "EBADMSG";
    case EOVERFLOW: return "EOVERFLOW";
    case EILSEQ: return "EILSEQ";
    case EMSGSIZE: return "EMSGSIZE";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case ESHUTDOWN: return "ESHUTDOWN";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EHOSTUNREACH: return "EHOSTUNREACH";
    case EREMOTEIO: return "EREMOTEIO";
    case 524: return "ENOTSUPP(kernel-internal 524)";
    default: return nullptr;
  }
}

std::string describe_errno(int e) {
  const char* name = errno_name(e);
  std::string out = name ? name : ("errno " + std::to_string(e));
  out += " (";
  out += std::strerror(e);
  out += ")";
  return out;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    out += b;
  }
  return out;
}

// Printable text of a block, for MFR_ID and the like.
std::string text_of(const uint8_t* p, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    out += (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"') ? static_cast<char>(p[i]) : '.';
  }
  return out + "\"";
}

struct Bit {
  unsigned long mask;
  const char* name;
};
const Bit kFuncBits[] = {
    {I2C_FUNC_I2C, "I2C"},
    {I2C_FUNC_10BIT_ADDR, "10BIT_ADDR"},
    {I2C_FUNC_PROTOCOL_MANGLING, "PROTOCOL_MANGLING"},
    {I2C_FUNC_SMBUS_PEC, "SMBUS_PEC"},
    {I2C_FUNC_NOSTART, "NOSTART"},
    {I2C_FUNC_SLAVE, "SLAVE"},
    {I2C_FUNC_SMBUS_BLOCK_PROC_CALL, "SMBUS_BLOCK_PROC_CALL"},
    {I2C_FUNC_SMBUS_QUICK, "SMBUS_QUICK"},
    {I2C_FUNC_SMBUS_READ_BYTE, "SMBUS_READ_BYTE"},
    {I2C_FUNC_SMBUS_WRITE_BYTE, "SMBUS_WRITE_BYTE"},
    {I2C_FUNC_SMBUS_READ_BYTE_DATA, "SMBUS_READ_BYTE_DATA"},
    {I2C_FUNC_SMBUS_WRITE_BYTE_DATA, "SMBUS_WRITE_BYTE_DATA"},
    {I2C_FUNC_SMBUS_READ_WORD_DATA, "SMBUS_READ_WORD_DATA"},
    {I2C_FUNC_SMBUS_WRITE_WORD_DATA, "SMBUS_WRITE_WORD_DATA"},
    {I2C_FUNC_SMBUS_PROC_CALL, "SMBUS_PROC_CALL"},
    {I2C_FUNC_SMBUS_READ_BLOCK_DATA, "SMBUS_READ_BLOCK_DATA"},
    {I2C_FUNC_SMBUS_WRITE_BLOCK_DATA, "SMBUS_WRITE_BLOCK_DATA"},
    {I2C_FUNC_SMBUS_READ_I2C_BLOCK, "SMBUS_READ_I2C_BLOCK"},
    {I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, "SMBUS_WRITE_I2C_BLOCK"},
    {I2C_FUNC_SMBUS_HOST_NOTIFY, "SMBUS_HOST_NOTIFY"},
};

int print_funcs(int fd) {
  unsigned long funcs = 0;
  if (ioctl(fd, I2C_FUNCS, &funcs) < 0) {
    std::printf("funcs: FAIL %s\n", describe_errno(errno).c_str());
    return 1;
  }
  std::printf("funcs: 0x%08lx\n", funcs);
  unsigned long known = 0;
  for (const Bit& b : kFuncBits) {
    known |= b.mask;
    std::printf("  %-24s %s\n", b.name, (funcs & b.mask) ? "yes" : "no");
  }
  if (funcs & ~known) std::printf("  unknown bits 0x%08lx\n", funcs & ~known);
  return 0;
}

// Outcome of one transfer: ok, or the errno of the failing ioctl.
struct Result {
  bool ok = false;
  int err = 0;
  std::string data;
};

Result fail_now() { return Result{false, errno, {}}; }

Result rdwr(int fd, std::vector<i2c_msg> msgs) {
  i2c_rdwr_ioctl_data d{msgs.data(), static_cast<__u32>(msgs.size())};
  if (ioctl(fd, I2C_RDWR, &d) < 0) return fail_now();
  return Result{true, 0, {}};
}

Result smbus(int fd, uint8_t rw, uint8_t cmd, uint32_t size, i2c_smbus_data* data) {
  i2c_smbus_ioctl_data args{rw, cmd, size, data};
  if (ioctl(fd, I2C_SMBUS, &args) < 0) return fail_now();
  return Result{true, 0, {}};
}

std::string word_text(uint16_t w) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04x", w);
  return b;
}
std::string byte_text(uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02x", v);
  return b;
}

// The operations. addr is already selected with I2C_SLAVE for the SMBus ones.
Result run_op(int fd, uint16_t addr, const std::string& op, uint8_t cmd, uint32_t value) {
  uint8_t c = cmd;
  if (op == "rdwr-read-word" || op == "rdwr-read-byte") {
    uint8_t buf[2] = {0, 0};
    const __u16 n = op == "rdwr-read-word" ? 2 : 1;
    Result r = rdwr(fd, {{addr, 0, 1, &c}, {addr, I2C_M_RD, n, buf}});
    if (r.ok) r.data = n == 2 ? word_text(static_cast<uint16_t>(buf[0] | buf[1] << 8)) : byte_text(buf[0]);
    return r;
  }
  if (op == "rdwr-write-byte") {
    uint8_t buf[2] = {c, static_cast<uint8_t>(value)};
    return rdwr(fd, {{addr, 0, 2, buf}});
  }
  if (op == "rdwr-write-word") {
    uint8_t buf[3] = {c, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return rdwr(fd, {{addr, 0, 3, buf}});
  }
  if (op == "rdwr-send-byte") {
    return rdwr(fd, {{addr, 0, 1, &c}});
  }
  if (op == "rdwr-block") {
    // I2C_M_RECV_LEN: buf[0] says how many bytes come before the data (the
    // count byte itself); the buffer must hold that plus I2C_SMBUS_BLOCK_MAX.
    uint8_t buf[1 + I2C_SMBUS_BLOCK_MAX] = {1};
    Result r = rdwr(fd, {{addr, 0, 1, &c}, {addr, I2C_M_RD | I2C_M_RECV_LEN, sizeof buf, buf}});
    if (r.ok) {
      const size_t n = buf[0] <= I2C_SMBUS_BLOCK_MAX ? buf[0] : I2C_SMBUS_BLOCK_MAX;
      r.data = "len=" + std::to_string(buf[0]) + " [" + hex_bytes(buf + 1, n) + "] " + text_of(buf + 1, n);
    }
    return r;
  }
  if (op == "rdwr-read-n") {
    // A plain read of VALUE bytes after writing the command (no count byte).
    const __u16 n = value ? static_cast<__u16>(value) : 1;
    std::vector<uint8_t> buf(n);
    Result r = rdwr(fd, {{addr, 0, 1, &c}, {addr, I2C_M_RD, n, buf.data()}});
    if (r.ok) r.data = "[" + hex_bytes(buf.data(), n) + "] " + text_of(buf.data(), n);
    return r;
  }
  if (op == "rdwr-quick-read") {
    uint8_t buf[1] = {0};
    Result r = rdwr(fd, {{addr, I2C_M_RD, 1, buf}});
    if (r.ok) r.data = byte_text(buf[0]);
    return r;
  }

  i2c_smbus_data data{};
  if (op == "smbus-quick") return smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
  if (op == "smbus-receive-byte") {
    Result r = smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data);
    if (r.ok) r.data = byte_text(data.byte);
    return r;
  }
  if (op == "smbus-send-byte") return smbus(fd, I2C_SMBUS_WRITE, c, I2C_SMBUS_BYTE, nullptr);
  if (op == "smbus-read-byte-data") {
    Result r = smbus(fd, I2C_SMBUS_READ, c, I2C_SMBUS_BYTE_DATA, &data);
    if (r.ok) r.data = byte_text(data.byte);
    return r;
  }
  if (op == "smbus-read-word-data") {
    Result r = smbus(fd, I2C_SMBUS_READ, c, I2C_SMBUS_WORD_DATA, &data);
    if (r.ok) r.data = word_text(data.word);
    return r;
  }
  if (op == "smbus-write-byte-data") {
    data.byte = static_cast<uint8_t>(value);
    return smbus(fd, I2C_SMBUS_WRITE, c, I2C_SMBUS_BYTE_DATA, &data);
  }
  if (op == "smbus-write-word-data") {
    data.word = static_cast<uint16_t>(value);
    return smbus(fd, I2C_SMBUS_WRITE, c, I2C_SMBUS_WORD_DATA, &data);
  }
  if (op == "smbus-block-read") {
    Result r = smbus(fd, I2C_SMBUS_READ, c, I2C_SMBUS_BLOCK_DATA, &data);
    if (r.ok) {
      const size_t n = data.block[0] <= I2C_SMBUS_BLOCK_MAX ? data.block[0] : I2C_SMBUS_BLOCK_MAX;
      r.data = "len=" + std::to_string(data.block[0]) + " [" + hex_bytes(data.block + 1, n) + "] " +
               text_of(data.block + 1, n);
    }
    return r;
  }
  if (op == "smbus-block-write") {
    // VALUE's bytes, low first, as a 2-byte block: enough to see whether the
    // adapter and the device take block writes at all.
    data.block[0] = 2;
    data.block[1] = static_cast<uint8_t>(value);
    data.block[2] = static_cast<uint8_t>(value >> 8);
    return smbus(fd, I2C_SMBUS_WRITE, c, I2C_SMBUS_BLOCK_DATA, &data);
  }
  if (op == "smbus-i2c-block-read") {
    data.block[0] = static_cast<uint8_t>(value ? (value > I2C_SMBUS_BLOCK_MAX ? I2C_SMBUS_BLOCK_MAX : value) : 8);
    Result r = smbus(fd, I2C_SMBUS_READ, c, I2C_SMBUS_I2C_BLOCK_DATA, &data);
    if (r.ok) {
      const size_t n = data.block[0] <= I2C_SMBUS_BLOCK_MAX ? data.block[0] : I2C_SMBUS_BLOCK_MAX;
      r.data = "len=" + std::to_string(data.block[0]) + " [" + hex_bytes(data.block + 1, n) + "]";
    }
    return r;
  }
  errno = EINVAL;
  std::fprintf(stderr, "i2c_probe: unknown op '%s'\n", op.c_str());
  std::exit(2);
}

bool select_address(int fd, uint16_t addr) {
  if (ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(addr)) == 0) return true;
  const int e = errno;
  std::printf("I2C_SLAVE addr=0x%02x: FAIL %s\n", addr, describe_errno(e).c_str());
  if (e != EBUSY) return false;
  // A kernel driver owns the address; the probe goes on regardless.
  if (ioctl(fd, I2C_SLAVE_FORCE, static_cast<unsigned long>(addr)) == 0) return true;
  std::printf("I2C_SLAVE_FORCE addr=0x%02x: FAIL %s\n", addr, describe_errno(errno).c_str());
  return false;
}

bool op_and_print(int fd, uint16_t addr, const std::string& op, uint8_t cmd, uint32_t value, bool show_value) {
  if (!select_address(fd, addr)) return false;
  Result r = run_op(fd, addr, op, cmd, value);
  std::printf("%-22s addr=0x%02x cmd=0x%02x", op.c_str(), addr, cmd);
  if (show_value) std::printf(" value=0x%04x", value);
  if (r.ok) {
    std::printf(": OK%s%s\n", r.data.empty() ? "" : " ", r.data.c_str());
  } else {
    std::printf(": FAIL %s\n", describe_errno(r.err).c_str());
  }
  std::fflush(stdout);
  return r.ok;
}

bool is_write(const std::string& op) {
  return op.find("write") != std::string::npos || op == "smbus-send-byte" || op == "rdwr-send-byte";
}

unsigned long number(const char* s) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s, &end, 0);
  if (errno || !end || *end) {
    std::fprintf(stderr, "i2c_probe: not a number: '%s'\n", s);
    std::exit(2);
  }
  return v;
}

int usage() {
  std::fprintf(stderr,
               "usage: i2c_probe DEV funcs\n"
               "       i2c_probe DEV [pec] ADDR OP [CMD [VALUE]]\n"
               "       i2c_probe DEV suite --present A [--absent A] [--byte C] [--word C] [--block C]\n"
               "                 [--bad C] [--write C] [--value V] [--send C]\n"
               "OPs: rdwr-read-word rdwr-read-byte rdwr-write-byte rdwr-write-word rdwr-send-byte\n"
               "     rdwr-block rdwr-read-n rdwr-quick-read smbus-quick smbus-receive-byte smbus-send-byte\n"
               "     smbus-read-byte-data smbus-read-word-data smbus-write-byte-data\n"
               "     smbus-write-word-data smbus-block-read smbus-block-write smbus-i2c-block-read\n");
  return 2;
}

struct SuiteArgs {
  uint16_t present = 0, absent = 0x30;
  uint8_t byte_cmd = 0x98, word_cmd = 0x8b, block_cmd = 0x99, bad_cmd = 0xf5;
  uint8_t write_cmd = 0x21, send_cmd = 0x03;
  uint32_t value = 0x0123;
};

// The suite runs each transfer at the width the register has: QEMU's PMBus
// models keep the bytes a read left unread and hand them out first on the
// next read, so a short read would shift every later answer. The transfers
// that read a different number of bytes than the register holds come last.
void run_suite(int fd, const SuiteArgs& a) {
  const uint16_t p = a.present;
  print_funcs(fd);
  std::printf("== present device, readable commands at their own width\n");
  op_and_print(fd, p, "rdwr-read-byte", a.byte_cmd, 0, false);
  op_and_print(fd, p, "smbus-read-byte-data", a.byte_cmd, 0, false);
  op_and_print(fd, p, "rdwr-read-word", a.word_cmd, 0, false);
  op_and_print(fd, p, "smbus-read-word-data", a.word_cmd, 0, false);
  op_and_print(fd, p, "rdwr-block", a.block_cmd, 0, false);
  op_and_print(fd, p, "smbus-block-read", a.block_cmd, 0, false);

  std::printf("== present device, writes, each read back\n");
  op_and_print(fd, p, "smbus-write-word-data", a.write_cmd, a.value, true);
  op_and_print(fd, p, "smbus-read-word-data", a.write_cmd, 0, false);
  op_and_print(fd, p, "rdwr-write-word", a.write_cmd, a.value ^ 0x0101, true);
  op_and_print(fd, p, "rdwr-read-word", a.write_cmd, 0, false);
  op_and_print(fd, p, "smbus-write-byte-data", a.write_cmd, (a.value ^ 0x5a) & 0xff, true);
  op_and_print(fd, p, "smbus-read-word-data", a.write_cmd, 0, false);
  op_and_print(fd, p, "rdwr-write-byte", a.write_cmd, (a.value ^ 0xa5) & 0xff, true);
  op_and_print(fd, p, "smbus-read-word-data", a.write_cmd, 0, false);
  op_and_print(fd, p, "smbus-write-word-data", a.write_cmd, a.value, true);
  op_and_print(fd, p, "smbus-read-word-data", a.write_cmd, 0, false);
  std::printf("== present device, write to the read-only word command, read back\n");
  op_and_print(fd, p, "smbus-read-word-data", a.word_cmd, 0, false);
  op_and_print(fd, p, "smbus-write-word-data", a.word_cmd, a.value, true);
  op_and_print(fd, p, "smbus-read-word-data", a.word_cmd, 0, false);
  op_and_print(fd, p, "rdwr-write-word", a.word_cmd, a.value, true);
  op_and_print(fd, p, "rdwr-read-word", a.word_cmd, 0, false);
  std::printf("== present device, send byte\n");
  op_and_print(fd, p, "smbus-send-byte", a.send_cmd, 0, false);
  op_and_print(fd, p, "rdwr-send-byte", a.send_cmd, 0, false);

  std::printf("== present device, command it does not implement\n");
  op_and_print(fd, p, "rdwr-read-byte", a.bad_cmd, 0, false);
  op_and_print(fd, p, "smbus-read-byte-data", a.bad_cmd, 0, false);
  op_and_print(fd, p, "rdwr-read-word", a.bad_cmd, 0, false);
  op_and_print(fd, p, "smbus-read-word-data", a.bad_cmd, 0, false);
  op_and_print(fd, p, "rdwr-block", a.bad_cmd, 0, false);
  op_and_print(fd, p, "smbus-block-read", a.bad_cmd, 0, false);
  op_and_print(fd, p, "smbus-write-word-data", a.bad_cmd, a.value, true);
  op_and_print(fd, p, "rdwr-write-word", a.bad_cmd, a.value, true);
  op_and_print(fd, p, "smbus-read-word-data", a.bad_cmd, 0, false);

  std::printf("== absent address\n");
  const uint16_t x = a.absent;
  op_and_print(fd, x, "rdwr-read-byte", a.byte_cmd, 0, false);
  op_and_print(fd, x, "rdwr-read-word", a.word_cmd, 0, false);
  op_and_print(fd, x, "rdwr-block", a.block_cmd, 0, false);
  op_and_print(fd, x, "rdwr-write-word", a.write_cmd, a.value, true);
  op_and_print(fd, x, "rdwr-send-byte", a.send_cmd, 0, false);
  op_and_print(fd, x, "rdwr-quick-read", 0, 0, false);
  op_and_print(fd, x, "smbus-quick", 0, 0, false);
  op_and_print(fd, x, "smbus-receive-byte", 0, 0, false);
  op_and_print(fd, x, "smbus-send-byte", a.send_cmd, 0, false);
  op_and_print(fd, x, "smbus-read-byte-data", a.byte_cmd, 0, false);
  op_and_print(fd, x, "smbus-read-word-data", a.word_cmd, 0, false);
  op_and_print(fd, x, "smbus-block-read", a.block_cmd, 0, false);
  op_and_print(fd, x, "smbus-i2c-block-read", a.block_cmd, 0, false);
  op_and_print(fd, x, "smbus-write-word-data", a.write_cmd, a.value, true);

  std::printf("== present device, reads of another width than the register's (last: they may shift later answers)\n");
  op_and_print(fd, p, "smbus-quick", 0, 0, false);
  op_and_print(fd, p, "smbus-receive-byte", 0, 0, false);
  op_and_print(fd, p, "smbus-i2c-block-read", a.block_cmd, 0, false);
  op_and_print(fd, p, "rdwr-read-byte", a.word_cmd, 0, false);
  op_and_print(fd, p, "rdwr-read-word", a.word_cmd, 0, false);
  op_and_print(fd, p, "rdwr-read-word", a.word_cmd, 0, false);
}

// suite --present A [--absent A] [--byte C] [--word C] [--block C] [--bad C]
//       [--write C] [--value V] [--send C]
bool parse_suite(int argc, char** argv, int i, SuiteArgs& a) {
  bool have_present = false;
  for (; i < argc; i += 2) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return false;
    const unsigned long v = number(argv[i + 1]);
    if (k == "--present") {
      a.present = v;
      have_present = true;
    } else if (k == "--absent")
      a.absent = v;
    else if (k == "--byte")
      a.byte_cmd = v;
    else if (k == "--word")
      a.word_cmd = v;
    else if (k == "--block")
      a.block_cmd = v;
    else if (k == "--bad")
      a.bad_cmd = v;
    else if (k == "--write")
      a.write_cmd = v;
    else if (k == "--value")
      a.value = v;
    else if (k == "--send")
      a.send_cmd = v;
    else
      return false;
  }
  return have_present;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const char* dev = argv[1];
  const int fd = open(dev, O_RDWR);
  if (fd < 0) {
    std::printf("open %s: FAIL %s\n", dev, describe_errno(errno).c_str());
    return 2;
  }
  int i = 2;
  const std::string first = argv[i];
  if (first == "funcs") return print_funcs(fd) ? 2 : 0;

  if (first == "suite") {
    SuiteArgs a;
    if (!parse_suite(argc, argv, 3, a)) return usage();
    run_suite(fd, a);
    return 0;
  }

  bool pec = false;
  if (first == "pec") {
    pec = true;
    ++i;
  }
  if (argc < i + 2) return usage();
  const uint16_t addr = number(argv[i]);
  const std::string op = argv[i + 1];
  const uint8_t cmd = argc > i + 2 ? number(argv[i + 2]) : 0;
  const uint32_t value = argc > i + 3 ? number(argv[i + 3]) : 0;
  if (pec && ioctl(fd, I2C_PEC, 1UL) < 0) {
    std::printf("I2C_PEC: FAIL %s\n", describe_errno(errno).c_str());
    return 1;
  }
  return op_and_print(fd, addr, op, cmd, value, is_write(op) || argc > i + 3) ? 0 : 1;
}
