#include "access/Pages.h"

#include <algorithm>

#include "access/Devices.h"
#include "access/Pec.h"
#include "link/Link.h"
#include "registers/Pmbus.h"

namespace {

enum class PageAnswer { Kept, NoPageCommand, Refused, NoDevice, NotSent };

// One PAGE write and what the device made of it: the first of its bytes it
// did not acknowledge (the address, the command, the page), if any.
PageAnswer WritePage(Monitor& monitor, std::uint8_t page, std::string* sent) {
  if (monitor.link.Offline || monitor.link.Silenced) return PageAnswer::NotSent;
  const Transaction transaction = PageWrite(monitor.DeviceAddress, page).WithPec(PecInForce(monitor));
  LinkSend(monitor.link, transaction);
  if (sent != nullptr) *sent += transaction.Text();
  const std::optional<ByteRole> refused = LinkReadAcknowledgements(monitor.link, transaction);
  if (monitor.link.Offline || monitor.link.Silenced) return PageAnswer::NotSent;
  if (!refused) return PageAnswer::Kept;
  switch (*refused) {
    case ByteRole::Address: return PageAnswer::NoDevice;
    case ByteRole::Command: return PageAnswer::NoPageCommand;
    default: return PageAnswer::Refused;
  }
}

// PAGE read back: the page the device says it is on; none when the device
// refused the read (`commandRefused`: it refused the PAGE command itself),
// the reply did not come or (with PEC) its PEC did not match.
std::optional<std::uint8_t> ReadPage(Monitor& monitor, std::string* sent = nullptr, bool* commandRefused = nullptr) {
  const Transaction transaction =
      Transaction::ReadByte(monitor.DeviceAddress, pmbus::PAGE).WithPec(PecInForce(monitor));
  LinkSend(monitor.link, transaction);
  if (sent != nullptr) *sent += transaction.Text();
  const std::optional<ByteRole> refused = LinkReadAcknowledgements(monitor.link, transaction);
  bool pecMatched = true;
  const LinkResult value = LinkExpectData(monitor.link, transaction, &pecMatched);
  if (commandRefused != nullptr) *commandRefused = refused == ByteRole::Command;
  if (refused || !value.Ok() || !pecMatched) return std::nullopt;
  return static_cast<std::uint8_t>(value.value);
}

void NoteReadBack(Monitor& monitor, const Monitor::PageState& kept) {
  auto& known = monitor.PagesReadBack;
  if (std::find(known.begin(), known.end(), kept) == known.end()) known.push_back(kept);
}

// Whether the device kept the page just written, read back the first time the
// page is chosen after an adapter start-up: a device may acknowledge a page it
// does not have and answer 0xFF for everything on it. A read-back that fails
// proves nothing and takes the page as kept.
bool KeptPage(Monitor& monitor, const Monitor::PageState& wanted, std::string* sent) {
  if (std::find(monitor.PagesReadBack.begin(), monitor.PagesReadBack.end(), wanted) != monitor.PagesReadBack.end()) {
    return true;
  }
  const std::optional<std::uint8_t> page = ReadPage(monitor, sent);
  if (page && *page != wanted.page) return false;
  if (page) NoteReadBack(monitor, wanted);
  return true;
}

// Puts the device on `page` and notes it when it was kept.
void PutBackOnPage(Monitor& monitor, std::uint8_t page) {
  if (WritePage(monitor, page, nullptr) == PageAnswer::Kept) {
    monitor.PageWritten = Monitor::PageState{monitor.DeviceAddress, page};
  }
}

}  // namespace

Transaction PageWrite(std::uint8_t address, std::uint8_t page) {
  return Transaction::WriteByte(address, pmbus::PAGE, page);
}

PageSelection SelectPage(Monitor& monitor, std::string* sent) {
  if (!monitor.Page) return PageSelection::Selected;
  const Monitor::PageState wanted{monitor.DeviceAddress, *monitor.Page};
  if (monitor.PageWritten == wanted) return PageSelection::Selected;
  monitor.PageWritten.reset();  // whatever the write brings, the page is not known until it is kept
  switch (WritePage(monitor, *monitor.Page, sent)) {
    case PageAnswer::Kept:
      if (!KeptPage(monitor, wanted, sent)) {
        // Not the page asked for, and maybe none the device has: back to page 0.
        PutBackOnPage(monitor, 0);
        return PageSelection::NoSuchPage;
      }
      monitor.PageWritten = wanted;
      return PageSelection::Selected;
    case PageAnswer::NoPageCommand:
      if (*monitor.Page != 0) return PageSelection::NoSuchPage;
      monitor.PageWritten = wanted;  // one page, the one asked for: not written again
      return PageSelection::Selected;
    case PageAnswer::Refused: return PageSelection::NoSuchPage;
    case PageAnswer::NoDevice: return PageSelection::Selected;  // the transaction that follows says so
    case PageAnswer::NotSent: return PageSelection::NotSent;
  }
  return PageSelection::NotSent;
}

std::vector<std::uint8_t> FindPages(Monitor& monitor, bool& hasPage) {
  hasPage = true;
  monitor.PageWritten.reset();
  // The page the device is on, to leave it there afterwards; a device that
  // refuses the PAGE command has one page and is not written to.
  bool noPageCommand = false;
  const std::optional<std::uint8_t> found = ReadPage(monitor, nullptr, &noPageCommand);
  if (noPageCommand) {
    hasPage = false;
    return {0};
  }
  std::vector<std::uint8_t> pages;
  for (int page = 0; page < MaxPages; ++page) {
    const auto candidate = static_cast<std::uint8_t>(page);
    const PageAnswer answer = WritePage(monitor, candidate, nullptr);
    if (answer == PageAnswer::NoPageCommand && page == 0) {
      hasPage = false;
      return {0};
    }
    if (answer != PageAnswer::Kept || ReadPage(monitor) != candidate) break;
    pages.push_back(candidate);
    NoteReadBack(monitor, {monitor.DeviceAddress, candidate});
  }
  // The probe ended on a page the device refused or did not keep, maybe one
  // it lacks: back to the page it was found on, or page 0.
  if (!pages.empty()) {
    const bool wasOnOne = found && std::find(pages.begin(), pages.end(), *found) != pages.end();
    PutBackOnPage(monitor, wasOnOne ? *found : 0);
  }
  return pages;
}

std::vector<DevicePage> DevicePages(Monitor& monitor, const std::vector<std::uint8_t>& addresses,
                                    std::optional<std::uint8_t> page, bool allPages) {
  std::vector<DevicePage> places;
  for (const std::uint8_t address : addresses) {
    if (!allPages) {
      places.push_back({address, page, page});
      continue;
    }
    monitor.DeviceAddress = address;
    // A described model's pages are known: nothing is probed (the probe may
    // set a CML bit on the device).
    monitor.Page.reset();
    if (const std::optional<int> described = DescriptionInForce(monitor).description->pages) {
      // One page: read as it is, with no PAGE written to it.
      const bool paged = *described > 1;
      for (int p = 0; p < *described; ++p) {
        const auto at = static_cast<std::uint8_t>(p);
        places.push_back({address, at, paged ? std::optional<std::uint8_t>(at) : std::nullopt});
      }
      continue;
    }
    bool hasPage = true;
    std::vector<std::uint8_t> pages = FindPages(monitor, hasPage);
    if (pages.empty()) pages.push_back(0);
    for (const std::uint8_t found : pages) {
      places.push_back({address, found, hasPage ? std::optional<std::uint8_t>(found) : std::nullopt});
    }
  }
  return places;
}
