#include "adapter/I2cBus.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t BlockMax = I2C_SMBUS_BLOCK_MAX;

enum class Fault { Address, Command, Reply, Adapter };

Fault Classify(int error) {
  switch (error) {
    case ENXIO:
    case ENODEV:
    case EREMOTEIO: return Fault::Address;
    case EIO: return Fault::Command;
    case EPROTO:
    case EBADMSG: return Fault::Reply;
    default: return Fault::Adapter;
  }
}

std::string AddressText(std::uint8_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(address >> 1));
  return text;
}

// Every address and written byte acknowledged; reads to be filled in.
BusResult AllAcknowledged(const BusTransaction& transaction) {
  BusResult result;
  for (const BusSegment& segment : transaction.segments) {
    BusSegmentResult& answered = result.segments.emplace_back();
    answered.address = BusAnswer::Ack;
    answered.written.assign(segment.written.size(), BusAnswer::Ack);
  }
  return result;
}

// An SMBus call: what it is called, the functionality bit it needs, and how
// it is made.
struct SmbusCall {
  const char* name;
  unsigned long function;
  std::uint8_t readWrite;
  std::uint32_t size;
};

// clang-format off
constexpr SmbusCall Quick            {"quick write",           I2C_FUNC_SMBUS_QUICK,            I2C_SMBUS_WRITE, I2C_SMBUS_QUICK};
constexpr SmbusCall SendByte         {"send byte",             I2C_FUNC_SMBUS_WRITE_BYTE,       I2C_SMBUS_WRITE, I2C_SMBUS_BYTE};
constexpr SmbusCall ReceiveByte      {"receive byte",          I2C_FUNC_SMBUS_READ_BYTE,        I2C_SMBUS_READ,  I2C_SMBUS_BYTE};
constexpr SmbusCall WriteByteData    {"write byte data",       I2C_FUNC_SMBUS_WRITE_BYTE_DATA,  I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA};
constexpr SmbusCall ReadByteData     {"read byte data",        I2C_FUNC_SMBUS_READ_BYTE_DATA,   I2C_SMBUS_READ,  I2C_SMBUS_BYTE_DATA};
constexpr SmbusCall WriteWordData    {"write word data",       I2C_FUNC_SMBUS_WRITE_WORD_DATA,  I2C_SMBUS_WRITE, I2C_SMBUS_WORD_DATA};
constexpr SmbusCall ReadWordData     {"read word data",        I2C_FUNC_SMBUS_READ_WORD_DATA,   I2C_SMBUS_READ,  I2C_SMBUS_WORD_DATA};
constexpr SmbusCall ProcessCall      {"process call",          I2C_FUNC_SMBUS_PROC_CALL,        I2C_SMBUS_WRITE, I2C_SMBUS_PROC_CALL};
constexpr SmbusCall WriteBlock       {"block write",           I2C_FUNC_SMBUS_WRITE_BLOCK_DATA, I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_DATA};
constexpr SmbusCall ReadBlock        {"block read",            I2C_FUNC_SMBUS_READ_BLOCK_DATA,  I2C_SMBUS_READ,  I2C_SMBUS_BLOCK_DATA};
constexpr SmbusCall BlockProcessCall {"block process call",    I2C_FUNC_SMBUS_BLOCK_PROC_CALL,  I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_PROC_CALL};
constexpr SmbusCall WriteI2cBlock    {"i2c block write",       I2C_FUNC_SMBUS_WRITE_I2C_BLOCK,  I2C_SMBUS_WRITE, I2C_SMBUS_I2C_BLOCK_DATA};
constexpr SmbusCall ReadI2cBlock     {"i2c block read",        I2C_FUNC_SMBUS_READ_I2C_BLOCK,   I2C_SMBUS_READ,  I2C_SMBUS_I2C_BLOCK_DATA};
// clang-format on

// The call that puts a transaction's bytes on the wire, if there is one.
const SmbusCall* ShapeCall(const BusTransaction& transaction, unsigned long functions) {
  const auto& segments = transaction.segments;
  if (segments.size() == 1 && !segments[0].IsRead()) {
    const std::vector<std::uint8_t>& w = segments[0].written;
    switch (w.size()) {
      case 0: return &Quick;
      case 1: return &SendByte;
      case 2: return &WriteByteData;
      case 3: return &WriteWordData;
      default: break;
    }
    if (w.size() > BlockMax + 1) return nullptr;
    const bool block = w[1] == w.size() - 2;
    if (block && (functions & WriteBlock.function) != 0) return &WriteBlock;
    return &WriteI2cBlock;
  }
  if (segments.size() == 1) return segments[0].count == 1 ? &ReceiveByte : nullptr;
  if (segments.size() != 2 || segments[0].IsRead() || !segments[1].IsRead() ||
      segments[1].address != (segments[0].address | 1)) {
    return nullptr;
  }
  const std::vector<std::uint8_t>& w = segments[0].written;
  const std::uint8_t count = segments[1].count;
  if (w.size() == 1) {
    if (count == 0) return &ReadBlock;
    if (count == 1) return &ReadByteData;
    if (count == 2) return &ReadWordData;
    if (count <= BlockMax) return &ReadI2cBlock;
    return nullptr;
  }
  if (w.size() == 3 && count == 2) return &ProcessCall;
  if (w.size() >= 2 && w.size() <= BlockMax + 1 && w[1] == w.size() - 2 && count == 0) return &BlockProcessCall;
  return nullptr;
}

}  // namespace

I2cBus::I2cBus(I2cKernel& kernel) : kernel_(kernel) {
  if (const int error = kernel_.Functions(functions_); error != 0) {
    functions_ = 0;
    lastError_ = std::string("I2C_FUNCS: ") + std::strerror(error);
  }
}

BusResult I2cBus::Transfer(const BusTransaction& transaction) {
  if (!transaction.stopped) return Unsupported(transaction, "a transaction broken off before its stop");
  if ((functions_ & I2C_FUNC_I2C) != 0) return TransferI2c(transaction);
  return TransferSmbus(transaction);
}

BusResult I2cBus::Unsupported(const BusTransaction& transaction, const std::string& why) {
  return Failure(transaction, EOPNOTSUPP, "not carried out: " + why);
}

BusResult I2cBus::Failure(const BusTransaction& transaction, int error, const std::string& what) {
  lastError_ = what + ": " + std::strerror(error);
  ++failures_;
  const auto& segments = transaction.segments;
  BusResult result;
  Fault fault = Classify(error);
  if (fault == Fault::Command && (segments.empty() || segments[0].IsRead() || segments[0].written.empty())) {
    fault = Fault::Address;
  }
  const auto lastRead =
      std::find_if(segments.rbegin(), segments.rend(), [](const BusSegment& s) { return s.IsRead(); });
  if (fault == Fault::Reply && lastRead == segments.rend()) fault = Fault::Adapter;

  switch (fault) {
    case Fault::Address: result.segments.push_back({BusAnswer::Nack, {}, {}}); break;
    case Fault::Adapter: result.segments.push_back({BusAnswer::Failed, {}, {}}); break;
    case Fault::Command: {
      // The device is there; nothing after its refused byte was carried out.
      result.segments.push_back({BusAnswer::Ack, {BusAnswer::Nack}, {}});
      const std::uint8_t device = segments[0].address >> 1;
      for (std::size_t s = 1; s < segments.size(); ++s) {
        BusSegmentResult& answered = result.segments.emplace_back();
        if (segments[s].address >> 1 != device) continue;
        answered.address = BusAnswer::Ack;
        if (segments[s].IsRead()) answered.read.assign(segments[s].count != 0 ? segments[s].count : 255, 0xFF);
      }
      break;
    }
    case Fault::Reply: {
      result = AllAcknowledged(transaction);
      result.segments[static_cast<std::size_t>(segments.rend() - lastRead) - 1].address = BusAnswer::Failed;
      break;
    }
  }
  return result;
}

BusResult I2cBus::TransferI2c(const BusTransaction& transaction) {
  const auto& segments = transaction.segments;
  if (segments.size() > I2C_RDWR_IOCTL_MAX_MSGS) return Unsupported(transaction, "too many repeated starts");
  std::vector<std::vector<std::uint8_t>> buffers(segments.size());
  std::vector<i2c_msg> messages(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const BusSegment& segment = segments[s];
    std::vector<std::uint8_t>& buffer = buffers[s];
    i2c_msg& message = messages[s];
    message.addr = static_cast<std::uint16_t>(segment.address >> 1);
    if (!segment.IsRead()) {
      buffer = segment.written;
      message.flags = 0;
    } else if (segment.count != 0) {
      buffer.assign(segment.count, 0xFF);
      message.flags = I2C_M_RD;
    } else {
      if ((functions_ & I2C_FUNC_SMBUS_READ_BLOCK_DATA) == 0) {
        return Unsupported(transaction, "the adapter has no block read");
      }
      if (segment.after > 1) return Unsupported(transaction, "more than a PEC after a block");
      // The count byte, the bytes after the block (its PEC) and room for the
      // longest block; buf[0] says how many bytes the message has besides
      // the ones counted: the count itself and those after the block. The
      // controller adds the count to it and puts the count in buf[0].
      buffer.assign(1 + segment.after + BlockMax, 0);
      buffer[0] = static_cast<std::uint8_t>(1 + segment.after);
      message.flags = I2C_M_RD | I2C_M_RECV_LEN;
    }
    message.len = static_cast<std::uint16_t>(buffer.size());
    message.buf = buffer.data();
  }
  if (const int error = kernel_.Transfer(messages); error != 0) {
    return Failure(transaction, error, "I2C_RDWR at " + AddressText(segments[0].address));
  }
  BusResult result = AllAcknowledged(transaction);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (!segments[s].IsRead()) continue;
    const std::vector<std::uint8_t>& buffer = buffers[s];
    if (segments[s].count != 0) {
      result.segments[s].read = buffer;
      continue;
    }
    const std::size_t length = buffer[0];
    if (length > BlockMax) {
      return Failure(transaction, EPROTO, "I2C_RDWR at " + AddressText(segments[0].address) + ": block count");
    }
    const std::size_t read = length + segments[s].after;  // the block's bytes, then those after it
    result.segments[s].read.assign(buffer.begin() + 1, buffer.begin() + 1 + static_cast<std::ptrdiff_t>(read));
  }
  return result;
}

BusResult I2cBus::TransferSmbus(const BusTransaction& transaction) {
  // An SMBus call reads a block's PEC itself and passes on none.
  if (std::any_of(transaction.segments.begin(), transaction.segments.end(),
                  [](const BusSegment& segment) { return segment.after != 0; })) {
    return Unsupported(transaction, "a block read with PEC needs plain I2C transfers (I2C_RDWR)");
  }
  const SmbusCall* call = ShapeCall(transaction, functions_);
  if (call == nullptr) return Unsupported(transaction, "no SMBus call has this shape");
  if ((functions_ & call->function) == 0) {
    return Unsupported(transaction, std::string("the adapter has no SMBus ") + call->name);
  }
  const auto& segments = transaction.segments;
  const std::uint8_t address = segments[0].address;
  const auto device = static_cast<std::uint16_t>(address >> 1);
  if (address_ != device) {
    address_.reset();
    if (const int error = kernel_.SetAddress(device); error != 0) {
      return Failure(transaction, error,
                     "I2C_SLAVE " + AddressText(address) +
                         (error == EBUSY ? " (a kernel driver owns this address)" : std::string()));
    }
    address_ = device;
  }

  const std::vector<std::uint8_t>& w = segments[0].IsRead() ? std::vector<std::uint8_t>() : segments[0].written;
  i2c_smbus_data data{};
  const std::uint8_t command = w.empty() ? 0 : w[0];
  const std::uint8_t count = segments.size() > 1 ? segments[1].count : 0;
  if (call == &WriteByteData) {
    data.byte = w[1];
  } else if (call == &WriteWordData || call == &ProcessCall) {
    data.word = static_cast<std::uint16_t>(w[1] | w[2] << 8);
  } else if (call == &WriteBlock || call == &BlockProcessCall) {
    std::copy(w.begin() + 1, w.end(), data.block);  // the count, then the bytes
  } else if (call == &WriteI2cBlock) {
    data.block[0] = static_cast<std::uint8_t>(w.size() - 1);
    std::copy(w.begin() + 1, w.end(), data.block + 1);
  } else if (call == &ReadI2cBlock) {
    data.block[0] = count;
  }
  const bool noData = call == &Quick || call == &SendByte;
  if (const int error = kernel_.Smbus(call->readWrite, command, call->size, noData ? nullptr : &data); error != 0) {
    return Failure(transaction, error, std::string("SMBus ") + call->name + " at " + AddressText(address));
  }

  BusResult result = AllAcknowledged(transaction);
  std::vector<std::uint8_t>* read = segments.back().IsRead() ? &result.segments.back().read : nullptr;
  if (read == nullptr) return result;
  if (call == &ReceiveByte || call == &ReadByteData) {
    read->assign(1, data.byte);
  } else if (call == &ReadWordData || call == &ProcessCall) {
    *read = {static_cast<std::uint8_t>(data.word & 0xFF), static_cast<std::uint8_t>(data.word >> 8)};
  } else {
    const std::size_t length = data.block[0];
    if (length > BlockMax || (call == &ReadI2cBlock && length != count)) {
      return Failure(transaction, EPROTO, std::string("SMBus ") + call->name + " at " + AddressText(address));
    }
    read->assign(data.block + 1, data.block + 1 + length);
  }
  return result;
}
