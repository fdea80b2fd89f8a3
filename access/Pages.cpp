#include "access/Pages.h"

#include "link/Link.h"
#include "registers/Pmbus.h"

namespace {

enum class PageAnswer { Kept, NoPageCommand, Refused, NoDevice, NotSent };

// One PAGE write and what the device made of it: the acknowledgements of the
// address, the command and the page.
PageAnswer WritePage(Monitor& monitor, std::uint8_t page, std::string* sent) {
  if (monitor.link.Offline || monitor.link.Silenced) return PageAnswer::NotSent;
  const Transaction transaction = PageWrite(monitor.DeviceAddress, page);
  LinkSend(monitor.link, transaction);
  if (sent != nullptr) *sent += transaction.Text();
  bool acknowledged[3] = {};
  for (bool& ack : acknowledged) ack = LinkReadChar(monitor.link).Is('K');
  if (monitor.link.Offline || monitor.link.Silenced) return PageAnswer::NotSent;
  if (!acknowledged[0]) return PageAnswer::NoDevice;
  if (!acknowledged[1]) return PageAnswer::NoPageCommand;
  return acknowledged[2] ? PageAnswer::Kept : PageAnswer::Refused;
}

// PAGE read back: the page the device is on, if it says.
std::optional<std::uint8_t> ReadPage(Monitor& monitor) {
  LinkSend(monitor.link, Transaction::ReadByte(monitor.DeviceAddress, pmbus::PAGE));
  bool acknowledged = true;
  for (int i = 0; i < 3; ++i) acknowledged = LinkReadChar(monitor.link).Is('K') && acknowledged;
  const LinkResult value = LinkExpect(monitor.link, "--\n");
  if (!acknowledged || !value.Ok()) return std::nullopt;
  return static_cast<std::uint8_t>(value.value);
}

}  // namespace

Transaction PageWrite(std::uint8_t address, std::uint8_t page) {
  return Transaction::WriteByte(address, pmbus::PAGE, page);
}

PageSelection SelectPage(Monitor& monitor, std::string* sent) {
  if (!monitor.Page) return PageSelection::Selected;
  const Monitor::PageState wanted{monitor.DeviceAddress, *monitor.Page};
  if (monitor.PageWritten == wanted) return PageSelection::Selected;
  switch (WritePage(monitor, *monitor.Page, sent)) {
    case PageAnswer::Kept: monitor.PageWritten = wanted; return PageSelection::Selected;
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
  std::vector<std::uint8_t> pages;
  hasPage = true;
  monitor.PageWritten.reset();
  for (int page = 0; page < MaxPages; ++page) {
    const PageAnswer answer = WritePage(monitor, static_cast<std::uint8_t>(page), nullptr);
    if (answer == PageAnswer::NoPageCommand && page == 0) {
      hasPage = false;
      return {0};
    }
    if (answer != PageAnswer::Kept || ReadPage(monitor) != page) break;
    pages.push_back(static_cast<std::uint8_t>(page));
    monitor.PageWritten = Monitor::PageState{monitor.DeviceAddress, static_cast<std::uint8_t>(page)};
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
    bool hasPage = true;
    std::vector<std::uint8_t> pages = FindPages(monitor, hasPage);
    if (pages.empty()) pages.push_back(0);
    for (const std::uint8_t found : pages) {
      places.push_back({address, found, hasPage ? std::optional<std::uint8_t>(found) : std::nullopt});
    }
  }
  return places;
}
