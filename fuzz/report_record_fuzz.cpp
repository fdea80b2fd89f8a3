// Feeds arbitrary bytes to --report as a record and traps when the page
// breaks what it promises: whatever the record holds, the page has one
// script and one style, the page's own, and no element from the record.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "report/Report.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Give the fuzzer a head start: most inputs begin with a real header, of
  // one device ('!') or of several devices and pages ('@').
  const std::string header = "time,MFR ID [Txt],Read Vout [V],Status Word [Hex],Status Vout [Hex],event\r\n";
  const std::string places =
      "time,address,page,MFR ID [Txt],Read Vout [V],Status Word [Hex],Status Vout [Hex],event\r\n";
  std::string csv(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == '!') csv = header + csv.substr(1);
  if (size > 0 && data[0] == '@') csv = places + csv.substr(1);
  std::istringstream in(csv);
  std::string error;
  const std::optional<report::Record> record = report::ReadRecord(in, error);
  Check(record.has_value() == error.empty());
  if (!record) return 0;
  Check(record->first <= record->last);
  std::ostringstream out;
  report::WriteHtml(*record, csv.substr(0, 40), "n0nce", out);
  const std::string page = out.str();
  Check(Count(page, "<script") == 1 && Count(page, "<style") == 1);
  Check(Count(page, "<img") == 0 && Count(page, "<iframe") == 0 && Count(page, "<a ") == 0);
  return 0;
}
