// The rail (page) a session's device transactions go to. A multi-output
// supply or a multiphase controller answers for each rail on a page, chosen
// with PAGE (0x00). When the session names a page, PAGE is written before the
// first device transaction, again whenever the page last written differs (a
// new page or another device), and again after every adapter start-up, since
// the device may have been reset meanwhile: the page is never assumed.
//
// A device that refuses the PAGE command has one page: page 0 is then taken
// as selected (and PAGE is not written to it again), any other page refused.
// A page the device acknowledges is read back the first time it is chosen
// after a start-up: a device that acknowledges a page it does not have and
// reads back another value has refused it, and is put back on page 0. After a
// refused PAGE write the device's page is not known, so the next transaction
// on any page writes PAGE again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/Monitor.h"
#include "link/Transaction.h"

enum class PageSelection {
  Selected,    // the device is on the page (or has only page 0, which was asked for)
  NoSuchPage,  // the device refused the page
  NotSent,     // the link is offline or silenced: nothing was sent
};

// Writes PAGE if the session's page is not the one last written to its
// device. `sent` gets the adapter text when PAGE was written.
PageSelection SelectPage(Monitor& monitor, std::string* sent = nullptr);

// The pages of the session's device, found by writing PAGE n and reading it
// back from 0 on until the device refuses the page or does not keep it (at
// most MaxPages). A device that refuses PAGE has one page: {0}, with
// `hasPage` false, and nothing is written to it. Leaves the device on the
// page it was found on, or on page 0 when that was none of its pages (the
// probe's last write may have put it on a page it lacks).
inline constexpr int MaxPages = 32;
std::vector<std::uint8_t> FindPages(Monitor& monitor, bool& hasPage);

// A device and page to read in turn.
struct DevicePage {
  std::uint8_t address = 0;
  std::optional<std::uint8_t> page;   // the page reported; none: none was asked for
  std::optional<std::uint8_t> write;  // what the session writes with PAGE; none: nothing
};

// Every address on `page`, or (`allPages`) on every page it keeps, found with
// FindPages; a device that does not know PAGE is read as page 0 without PAGE
// writes, and one that does not answer as its page 0, so that its reading
// says so.
std::vector<DevicePage> DevicePages(Monitor& monitor, const std::vector<std::uint8_t>& addresses,
                                    std::optional<std::uint8_t> page, bool allPages);

// Selecting a page: a byte write of PAGE (0x00).
Transaction PageWrite(std::uint8_t address, std::uint8_t page);
