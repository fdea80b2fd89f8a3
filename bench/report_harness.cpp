// pmbusmon_report_bench: `pmbusmon --report` on a day-long record.
//
// Writes a synthetic --log record of ROWS rows (default 700,000: a day at
// about eight readings a second) whose header and texts are those of a real
// reading of the simulator (`pmbusmon --dump --format csv sim:fast`), with
// living values, a one-row spike, a fault every 50,000 rows and a write
// every 100,000, then times `pmbusmon --report` on it from outside: wall
// time, peak resident memory of the process (getrusage of the child) and the
// page's size. Exits 1 when a goal is missed.
//
// Usage: pmbusmon_report_bench [--binary PMBUSMON] [--rows N] [--keep DIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "report/Report.h"

namespace {

// A figure passes when it is strictly below its goal. Memory is compared in units of 1024 KiB and
// the page in units of 10^6 bytes, so the limits are 102,400 KiB and 5,000,000 bytes.
constexpr double GoalSeconds = 10;
constexpr double GoalMegabytes = 100;
constexpr double GoalPageMegabytes = 5;

// The quotes stay in the fields, so main can join a row again with plain commas and get back the
// text it read. A comma inside quotes does not split: a,"b,c" gives two fields. A doubled quote
// flips the state twice and so leaves it as it was.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Ends the process with 2 when the name is absent, so main can index the row with the result
// without a check of its own. The match is exact, units included.
std::size_t Column(const std::vector<std::string>& header, const std::string& name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  std::cerr << "no column " << name << " in the reading\n";
  std::exit(2);
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = PMBUSMON_BINARY;
  long rows = 700'000;
  std::string keep;
  // Options are read as pairs of name and value; a last word without a partner is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--binary") binary = argv[i + 1];
    if (option == "--rows") rows = std::atol(argv[i + 1]);
    if (option == "--keep") keep = argv[i + 1];
  }
  const std::filesystem::path folder =
      keep.empty() ? std::filesystem::temp_directory_path() / ("pmbusmon_report_bench." + std::to_string(getpid()))
                   : std::filesystem::path(keep);
  // An existing folder is no error here, so --keep may name one that is already there.
  std::filesystem::create_directories(folder);
  const std::filesystem::path log = folder / "day.csv";
  const std::filesystem::path page = folder / "day.html";

  // One real reading: the header, the texts and settings.
  const std::filesystem::path reading = folder / "reading.csv";
  const std::string dump = "'" + binary + "' --dump --format csv sim:fast > '" + reading.string() + "'";
  if (std::system(dump.c_str()) != 0) {
    std::cerr << "the reading failed: " << dump << "\n";
    return 2;
  }
  std::ifstream in(reading);
  std::string headerLine;
  std::string rowLine;
  std::getline(in, headerLine);
  std::getline(in, rowLine);
  // getline removes the line feed but not the carriage return of a CRLF line. Left in place, it
  // would end up in the middle of the header, before the added event column.
  if (!headerLine.empty() && headerLine.back() == '\r') headerLine.pop_back();
  if (!rowLine.empty() && rowLine.back() == '\r') rowLine.pop_back();
  const std::vector<std::string> header = SplitCsv(headerLine);
  std::vector<std::string> row = SplitCsv(rowLine);
  const std::size_t vout = Column(header, "Read Vout [V]");
  const std::size_t iout = Column(header, "Read Iout [A]");
  const std::size_t vin = Column(header, "Read Vin [Vac]");
  const std::size_t temperature = Column(header, "Read Temperature [C]");
  const std::size_t fan = Column(header, "Read Fan Speed 1 [RPM]");
  const std::size_t statusWord = Column(header, "Status Word [Hex]");
  const std::size_t statusVout = Column(header, "Status Vout [Hex]");

  const auto writeStarted = std::chrono::steady_clock::now();
  {
    // The block around the stream closes and flushes it before file_size is asked for the log's
    // length and before the child opens the log.
    std::ofstream out(log, std::ios::binary);
    out << headerLine << ",event\r\n";
    const report::Millis start = *report::ParseIsoTime("2026-12-17T00:00:00.000Z");
    std::string line;
    for (long i = 0; i < rows; ++i) {
      const report::Millis time = start + i * 123;  // 700,000 rows: 23.9 hours
      // 100 rows in each 50,000, from 20,000 to 20,099: 12.3 seconds of fault at 123 ms a row, 14
      // times in the default record.
      const bool fault = i % 50'000 >= 20'000 && i % 50'000 < 20'100;
      const double phase = static_cast<double>(i) / 5000.0;
      row[0] = report::FormatIsoTime(time);
      // The other rows stay within 11.99 to 12.01 V. In the default record the spike is row
      // 350,017, clear of the fault rows; a record of fewer than 35 rows ends before its spike.
      row[vout] = i == rows / 2 + 17 ? "14.75" : Fixed(12.0 + 0.01 * std::sin(phase * 7), 6);
      row[iout] = Fixed(25.0 + 5.0 * std::sin(phase), 5);
      row[vin] = Fixed(230.0 + 2.0 * std::sin(phase * 3), 3);
      row[temperature] = Fixed(40.0 + 10.0 * std::sin(phase / 10), 4);
      row[fan] = std::to_string(6000 + static_cast<int>(400 * std::sin(phase / 3)));
      row[statusWord] = fault ? "8020" : "0000";
      row[statusVout] = fault ? "80" : "00";
      line.clear();
      for (std::size_t f = 0; f < row.size(); ++f) line += (f == 0 ? "" : ",") + row[f];
      // The trailing comma is the empty event field, which keeps a reading as wide as the header.
      out << line << ",\r\n";
      // A write row carries the time of the reading just before it. As many commas as the reading
      // has columns leave all but the time empty and put the text in the event column. The default
      // record gets seven such rows, at 50,000, 150,000 and on to 650,000.
      if (i % 100'000 == 50'000) {
        out << row[0] << std::string(header.size(), ',') << "Vout Command = 12: SAA210030P written\r\n";
      }
    }
  }
  const double writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStarted).count();
  const auto logBytes = std::filesystem::file_size(log);

  const auto started = std::chrono::steady_clock::now();
  // The program is started without a shell in between, so the usage wait4 returns is that of the
  // report process itself.
  const pid_t child = fork();
  if (child == 0) {
    execl(binary.c_str(), binary.c_str(), "--report", log.c_str(), "-o", page.c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit leaves the parent's copied stdio buffers and exit handlers
    // alone, and 127 makes the parent report a failure instead of timing nothing.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "--report failed (status " << status << ")\n";
    return 2;
  }
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const double megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
  const double pageMegabytes = static_cast<double>(std::filesystem::file_size(page)) / 1e6;

  double load = 0;
  // The load is printed as context for the times and has no goal; it stays 0 where the file can't
  // be read.
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  std::printf("  record: %ld rows, %.1f MB (written in %.1f s)\n", rows, static_cast<double>(logBytes) / 1e6,
              writeSeconds);
  bool missed = false;
  // One miss is enough to set the exit code, since missed is never cleared; a value equal to its
  // goal counts as a miss.
  auto figure = [&missed](const char* name, double value, const char* units, double goal) {
    const bool met = value < goal;
    missed = missed || !met;
    std::printf("  %-22s %8.2f %-3s (goal < %g %s: %s)\n", name, value, units, goal, units, met ? "met" : "MISSED");
  };
  figure("report wall time", seconds, "s", GoalSeconds);
  std::printf("  %-22s %8.2f s   (%.0f MB/s of record)\n", "report CPU time", cpu,
              static_cast<double>(logBytes) / 1e6 / cpu);
  figure("peak resident memory", megabytes, "MB", GoalMegabytes);
  figure("page size", pageMegabytes, "MB", GoalPageMegabytes);
  std::printf("  load average %.2f\n", load);
  if (keep.empty()) std::filesystem::remove_all(folder);
  // A missed goal gives 1, while a run that could not measure gives 2, so a caller can tell them
  // apart.
  return missed ? 1 : 0;
}
