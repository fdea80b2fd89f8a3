/*
 * Turns a log into an HTML page beside it or at a given path. RunReport reads the entire record
 * before it opens the output, so an unreadable log leaves an existing page untouched.
 */
#include "report/Report.h"

#include <fstream>
#include <random>
#include <sstream>

namespace report {

namespace {

// The page's name beside the log: burn-in.csv gives burn-in.html.
std::string DefaultOutput(const std::string& log) {
  const std::size_t slash = log.find_last_of("/\\");
  const std::size_t dot = log.rfind('.');
  // A dot counts only inside the last path component and not as its first character after a slash:
  // "runs.d/log" gives "runs.d/log.html".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return log.substr(0, dot) + ".html";
  return log + ".html";
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fresh nonce a page: text in the record cannot know it.
std::string Nonce() {
  std::random_device random;
  std::string nonce;
  constexpr std::string_view digits = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) nonce += digits[random() % 16];
  return nonce;
}

}  // namespace

int RunReport(const std::string& log, std::string output, std::ostream& err) {
  if (output.empty()) output = DefaultOutput(log);

  std::ifstream in(log, std::ios::binary);
  if (!in) {
    err << "pmbusmon: cannot read " << log << "\n";
    return 1;
  }
  std::string error;
  const std::optional<Record> record = ReadRecord(in, error);
  if (!record) {
    err << "pmbusmon: " << log << ": " << error << "\n";
    return 1;
  }
  // A failing read can look like the end of the data, so without this check a shortened record
  // would be reported as complete.
  if (in.bad()) {
    err << "pmbusmon: " << log << ": read error\n";
    return 1;
  }
  for (const std::string& warning : record->warnings) err << "pmbusmon: " << log << ": " << warning << "\n";

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (out) WriteHtml(*record, BaseName(log), Nonce(), out);
  // Closing flushes the buffer and sets the fail state on error, so the single test below covers
  // opening, writing and flushing.
  out.close();
  if (!out) {
    err << "pmbusmon: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}

}  // namespace report
