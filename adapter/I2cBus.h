// A Linux I2C adapter (/dev/i2c-N) as the bus below the protocol engine.
//
// The adapter's functionality is read once. With plain I2C transfers
// (I2C_FUNC_I2C) a transaction goes out as one I2C_RDWR: a message per
// segment, with repeated starts between them; a block read is a message with
// I2C_M_RECV_LEN. Without them (SMBus-only controllers, i2c-stub) each
// transaction's shape is carried out by the SMBus call that puts the same
// bytes on the wire, at an address set with I2C_SLAVE:
//
//   written        read   call
//   (none)         -      quick write
//   c              -      send byte
//   c d            -      write byte data
//   c lo hi        -      write word data
//   c n d1..dn     -      block write (i2c block write when the adapter has no block write)
//   c d1..dk       -      i2c block write (k up to 32)
//   -              1      receive byte
//   c              1      read byte data
//   c              2      read word data
//   c              3-32   i2c block read
//   c              block  block read
//   c lo hi        2      process call
//   c n d1..dn     block  block process call
//
// PEC passes through as the byte it is: the tool computes and checks it, and
// the kernel's own PEC stays off. With I2C_RDWR a written PEC is one more byte
// written, a fixed read's one more byte read, and a block read's PEC the byte
// after its block (buf[0] asks for it). On the SMBus calls a written PEC makes
// a longer write of the same bytes (a byte write with PEC goes out as a word
// write) and a fixed read's a longer read (a word read with PEC as an i2c
// block read of 3), but a block read with PEC is refused ('!'): the SMBus block
// read passes on no PEC byte. So are the shapes that then have no call (a
// process call or the alert response read with PEC).
//
// Any other shape, a call the adapter lacks, a transaction broken off before
// its stop, and any kernel failure that is not an answer from the device
// fail the transaction (answered '!', see AdapterEngine.h); nothing is put on
// the bus then unless the kernel had started.
//
// Kernel errors become answers:
//   ENXIO, ENODEV, EREMOTEIO  the first address not acknowledged
//   EIO                       the first written byte (the command) not acknowledged;
//                             the kernel does not say which byte it was
//   EPROTO, EBADMSG           the device's reply is bad (a block count above 32,
//                             a PEC error): the last read address fails
//   anything else             the first address fails (EOPNOTSUPP, ETIMEDOUT,
//                             EAGAIN, EBUSY from I2C_SLAVE where a kernel driver
//                             owns the address, ...)
// After a refused command a read segment of the same transaction is not carried
// out: its address counts as acknowledged (the device answered its write
// address) and it reads 0xFF, as from a device that refused the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "adapter/Bus.h"
#include "adapter/I2cKernel.h"

class I2cBus : public Bus {
 public:
  explicit I2cBus(I2cKernel& kernel);

  BusResult Transfer(const BusTransaction& transaction) override;
  // The kernel has no SMBALERT line for i2c-dev users.
  std::optional<bool> AlertAsserted() override { return std::nullopt; }

  unsigned long Functions() const { return functions_; }
  // What went wrong in the latest transaction that failed or was refused
  // ("I2C_RDWR at 0x58: No such device or address"), for a log.
  const std::string& LastError() const { return lastError_; }
  // How many transactions failed or were refused so far.
  std::size_t Failures() const { return failures_; }

 private:
  BusResult TransferI2c(const BusTransaction& transaction);
  BusResult TransferSmbus(const BusTransaction& transaction);
  BusResult Failure(const BusTransaction& transaction, int error, const std::string& what);
  BusResult Unsupported(const BusTransaction& transaction, const std::string& why);

  I2cKernel& kernel_;
  unsigned long functions_ = 0;
  std::optional<std::uint16_t> address_;  // set with I2C_SLAVE
  std::string lastError_;
  std::size_t failures_ = 0;
};
