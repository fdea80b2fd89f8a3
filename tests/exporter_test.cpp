// The exporter's exposition and its store of readings: names, labels,
// escaping, failed registers, up and down, the two formats; and --serve's
// command line.
#include "serve/Exporter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "devices/DeviceFiles.h"
#include "registers/Pmbus.h"
#include "serve/Exposition.h"
#include "serve/Gzip.h"
#include "session/Version.h"

namespace {

using Clock = ReadingStore::Clock;

// A reading of the entry named `name` holding the register value `value`
// (words travel low byte first, as the reply carries them).
CycleReading Value(const char* name, std::uint32_t value) {
  // The name is looked up in the register table, so the tests speak of registers as the table
  // names them. A name it does not hold fails the test here, though the helper goes on because a
  // function that returns a value cannot use ASSERT.
  const int index = EntryIndex(name);
  EXPECT_NE(index, NoEntry) << name;
  Reading reading;
  reading.kind = Reading::Kind::Value;
  // The store gets the same format bits the table entry carries, because the exposition decodes
  // the raw number by them.
  reading.format = RegisterTable[index].kind & KIND_FORMAT_MASK;
  const bool word = reading.format != KIND_BYTE_HEX && reading.format != KIND_BYTE_DECIMAL;
  // A word's two bytes change places: 12.5 V is 12800 = 0x3200, so raw becomes 0x0032. The two
  // byte formats have nothing to swap and keep the value as given.
  reading.raw = word ? (((value & 0xFF) << 8) | ((value >> 8) & 0xFF)) : value;
  return {index, reading};
}

// A reading of the exporter's own register `command` (LINEAR11), as its poller stores it.
CycleReading Extra(std::uint8_t command, std::uint16_t word) {
  // These registers are not in RegisterTable. A reading of one is told apart by its index, which
  // is ExtraIndexBase plus its place in this span.
  const std::span<const RegisterEntry> extras = ExtraRegisters();
  for (std::size_t i = 0; i < extras.size(); ++i) {
    if (extras[i].commandCode != command) continue;
    Reading reading;
    reading.kind = Reading::Kind::Value;
    reading.format = KIND_LINEAR11;
    // Low byte first, as in Value: 0x028C becomes 0x8C02. LINEAR11 is a word format, so there is
    // no byte case here.
    reading.raw = static_cast<std::uint32_t>(((word & 0xFF) << 8) | (word >> 8));
    return {ExtraIndexBase + static_cast<int>(i), reading};
  }
  // The braces turn the code into an int; a std::uint8_t would be streamed as a character. The
  // empty reading returned next only lets the test finish, as it has already failed.
  ADD_FAILURE() << "no extra register " << int{command};
  return {};
}

// The text is a std::string and not a C string, so a caller can pass one with a zero byte inside.
// HostileDeviceTextsStayInsideTheirLabelValues relies on that.
CycleReading Text(const char* name, std::string text) {
  Reading reading;
  reading.kind = Reading::Kind::Text;
  reading.text = std::move(text);
  return {EntryIndex(name), reading};
}

// The failure says which step went wrong and the trouble says what the link did. The error
// counter's reason comes from both: Command with no trouble counts as "nack", Reply with Timeout
// as "timeout".
CycleReading Failed(const char* name, ReadFailure failure, LinkTrouble trouble = LinkTrouble::None) {
  Reading reading;
  reading.kind = Reading::Kind::Failed;
  reading.failure = failure;
  reading.trouble = trouble;
  return {EntryIndex(name), reading};
}

// Port, address and page together identify a device in the store, and the same three become the
// labels of its samples.
const DeviceKey Supply{"sim:supply=B0", 0xB0, "0"};
// This must agree with Supply and with the exporter's label order, since the tests compare the
// exposition as text.
constexpr const char* SupplyLabels = R"(port="sim:supply=B0",address="B0",page="0")";

// The result ends just where the sample's value begins. With no extra labels the brace closes
// right after the page, so pmbus_fan_speed_rpm without its fan label would match nothing.
std::string Sample(const std::string& name, const std::string& extra = "") {
  return name + "{" + SupplyLabels + (extra.empty() ? "" : "," + extra) + "} ";
}

// The value of the one line starting with `prefix`, or "absent".
std::string ValueOf(const std::string& exposition, const std::string& prefix) {
  // "absent" and "twice" cannot be mistaken for a sample's number, so a missing line and a
  // repeated one both fail a comparison with an expected value.
  std::string found = "absent";
  std::size_t at = 0;
  while ((at = exposition.find(prefix, at)) != std::string::npos) {
    // Only a match at the start of a line counts. HELP and TYPE lines start with '#', and a metric
    // name inside a label value stands in the middle of a line, so neither is taken for a sample.
    if (at == 0 || exposition[at - 1] == '\n') {
      if (found != "absent") return "twice";
      const std::size_t end = exposition.find('\n', at);
      found = exposition.substr(at + prefix.size(), end - at - prefix.size());
    }
    // The search moves on by one character, as find would otherwise return the same match for
    // ever.
    ++at;
  }
  return found;
}

// One moment serves for the answer, the end of the cycle and the snapshot, so the device cannot
// look stale however slowly the test runs. The port is neither added nor marked up: an answer is
// enough for pmbus_up to be 1.
std::string Render(const Cycle& cycle, ExpositionFormat format = ExpositionFormat::Text) {
  ReadingStore store;
  store.Add(Supply);
  const auto now = Clock::now();
  store.Answered(Supply, now);
  store.CycleDone(Supply, cycle, now, std::chrono::milliseconds(130));
  return RenderMetrics(store.Snapshot(now, std::chrono::seconds(10)), store.Ports(), format);
}

// The cycle mixes table registers with the exporter's own, and holds only some of the status
// registers and one of the fans. That way the cases can tell a clear bit (0) from a register that
// was not read (absent).
TEST(Exposition, ReadingsBecomeSamplesInBaseUnitsWithTheirLabels) {
  const std::string out = Render({
      Value("Read Vout", 12 * 1024 + 512),                                         // 12.5 V in VOUT_MODE 2^-10
      Value("Read Iout", 0xD3C0),                                                  // LINEAR11: 960 * 2^-6 = 15 A
      Value("Read Temperature", 0xE32C),                                           // 812 * 2^-4 = 50.75 C
      Value("Read Fan Speed 2", 0x12EE),                                           // 750 * 2^2 = 3000 rpm
      Value("Ton Delay", 0xF8FA),                                                  // 250 * 2^-1 = 125 ms
      Value("Vout Transition Rate", 0xBA00),                                       // 512 * 2^-9 = 1 V/ms
      Value("Status Word", 0x0840),                                                // OFF, POWER_GOOD#
      Value("Status Vout", pmbus::VOUT_OV_FAULT), Extra(pmbus::READ_IIN, 0xBA80),  // 640 * 2^-9 = 1.25 A
      Extra(pmbus::READ_PIN, 0x028C),                                              // 652 W
      Extra(pmbus::READ_POUT, 0x0258),                                             // 600 W
  });
  struct Case {
    std::string prefix;
    std::string value;
  };
  // Expected values are in base units, whatever unit the register uses: 125 ms is served as 0.125
  // s, 1 V/ms as 1000 V/s and the 130 ms cycle as 0.13 s. The LINEAR11 words have a signed
  // exponent in their top five bits and a signed mantissa in the other eleven: 0xD3C0 splits into
  // -6 and 960, which gives 15.
  const std::vector<Case> cases = {
      {Sample("pmbus_up"), "1"},
      {Sample("pmbus_output_voltage_volts"), "12.5"},
      {Sample("pmbus_output_current_amperes"), "15"},
      {Sample("pmbus_input_current_amperes"), "1.25"},
      {Sample("pmbus_input_power_watts"), "652"},
      {Sample("pmbus_output_power_watts"), "600"},
      {Sample("pmbus_temperature_celsius", R"(sensor="1")"), "50.75"},
      {Sample("pmbus_fan_speed_rpm", R"(fan="2")"), "3000"},
      {Sample("pmbus_fan_speed_rpm", R"(fan="1")"), "absent"},  // not read
      {Sample("pmbus_ton_delay_seconds"), "0.125"},
      {Sample("pmbus_vout_transition_rate_volts_per_second"), "1000"},
      {Sample("pmbus_status_word"), std::to_string(0x0840)},
      {Sample("pmbus_status", R"(register="STATUS_WORD",bit="OFF")"), "1"},
      {Sample("pmbus_status", R"(register="STATUS_WORD",bit="POWER_GOOD#")"), "1"},
      {Sample("pmbus_status", R"(register="STATUS_WORD",bit="BUSY")"), "0"},
      {Sample("pmbus_status", R"(register="STATUS_VOUT",bit="VOUT_OV_FAULT")"), "1"},
      {Sample("pmbus_status", R"(register="STATUS_VOUT",bit="VOUT_UV_FAULT")"), "0"},
      {Sample("pmbus_status", R"(register="STATUS_IOUT",bit="IOUT_OC_FAULT")"), "absent"},
      {Sample("pmbus_reading_duration_seconds"), "0.13"},
      {Sample("pmbus_read_errors_total", R"(reason="nack")"), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueOf(out, c.prefix), c.value) << c.prefix << "\n" << out;
  // Each of these families has its HELP and TYPE lines whether or not it has a sample. In the text
  // format a counter's header carries the _total suffix; in OpenMetrics it does not.
  for (const MetricFamily& family : MetricFamilies()) {
    const std::string name = std::string(family.name) + (family.type == "counter" ? "_total" : "");
    // HELP and TYPE are searched for as one string, so they must be adjacent and in this order,
    // with the help text unchanged.
    EXPECT_NE(out.find("# HELP " + name + " " + std::string(family.help) + "\n# TYPE " + name + " " +
                       std::string(family.type) + "\n"),
              std::string::npos)
        << name;
  }
  // The EOF and UNIT lines belong to OpenMetrics and must not turn up in the text format.
  EXPECT_EQ(out.find("# EOF"), std::string::npos);
  EXPECT_EQ(out.find("# UNIT"), std::string::npos);
}

// One good reading and two that fail in different ways go through the store twice, so the counters
// must add up over cycles and not show just the last one.
TEST(Exposition, AFailedRegisterIsLeftOutAndCountedByReason) {
  ReadingStore store;
  store.Add(Supply);
  const auto now = Clock::now();
  store.Answered(Supply, now);
  // The failed status word carries a link trouble and the failed Vout none, which puts them under
  // different reasons.
  const Cycle cycle = {Value("Read Iout", 0xD3C0), Failed("Read Vout", ReadFailure::Command),
                       Failed("Status Word", ReadFailure::Reply, LinkTrouble::Timeout)};
  store.CycleDone(Supply, cycle, now, std::chrono::milliseconds(130));
  store.CycleDone(Supply, cycle, now, std::chrono::milliseconds(130));
  const std::string out =
      RenderMetrics(store.Snapshot(now, std::chrono::seconds(10)), store.Ports(), ExpositionFormat::Text);
  EXPECT_EQ(ValueOf(out, Sample("pmbus_output_voltage_volts")), "absent");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_status_word")), "absent");
  // When the status word itself was not read, its bits must go too: a 0 would claim that the fault
  // is not there.
  EXPECT_EQ(out.find("register=\"STATUS_WORD\""), std::string::npos);
  EXPECT_EQ(ValueOf(out, Sample("pmbus_output_current_amperes")), "15");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_read_errors_total", R"(reason="nack")")), "2");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_read_errors_total", R"(reason="timeout")")), "2");
  // This counter goes up by one for a cycle, not for a register; the errors above it are counted
  // for each register that failed.
  EXPECT_EQ(ValueOf(out, Sample("pmbus_readings_total")), "2");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_up")), "1");  // it answered
}

// A PEC mismatch means the bytes arrived but cannot be relied on. The readings are dropped like
// any failed one, but have a reason of their own so that they do not look like refused bytes.
TEST(Exposition, AReadingWhosePecFailedIsLeftOutAndCountedAsPec) {
  ReadingStore store;
  store.Add(Supply);
  const auto now = Clock::now();
  store.Answered(Supply, now);
  const Cycle cycle = {Value("Read Iout", 0xD3C0), Failed("Read Vout", ReadFailure::Pec),
                       Failed("Status Word", ReadFailure::Pec)};
  store.CycleDone(Supply, cycle, now, std::chrono::milliseconds(130));
  const std::string out =
      RenderMetrics(store.Snapshot(now, std::chrono::seconds(10)), store.Ports(), ExpositionFormat::Text);
  EXPECT_EQ(ValueOf(out, Sample("pmbus_output_voltage_volts")), "absent");
  EXPECT_EQ(out.find("register=\"STATUS_WORD\""), std::string::npos) << "no bits from a word that failed";
  EXPECT_EQ(ValueOf(out, Sample("pmbus_read_errors_total", R"(reason="pec")")), "2");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_read_errors_total", R"(reason="nack")")), "0");
}

// Every port named has pmbus_port_up, down until its adapter has started;
// a device that goes down keeps pmbus_up 0 and its counters, and its values
// go at once.
TEST(Exposition, PortsAndDevicesThatAreDownSayItAndServeNoValues) {
  // Two ports are named, and COM9 never starts in this test. It shows what a scraper sees of a
  // port and its device before anything has been heard from them.
  ReadingStore store;
  store.AddPort(Supply.port);
  store.AddPort("COM9");
  store.Add(Supply);
  store.Add({"COM9", 0xB0, "0"});
  const auto now = Clock::now();
  // The moment is a parameter, so the test can move eleven seconds ahead without waiting.
  const auto render = [&](Clock::time_point at) {
    return RenderMetrics(store.Snapshot(at, std::chrono::seconds(10)), store.Ports(), ExpositionFormat::Text);
  };
  std::string out = render(now);
  EXPECT_EQ(ValueOf(out, R"(pmbus_port_up{port="sim:supply=B0"} )"), "0") << "before its adapter started";
  EXPECT_EQ(ValueOf(out, R"(pmbus_port_up{port="COM9"} )"), "0");
  EXPECT_EQ(ValueOf(out, R"(pmbus_up{port="COM9",address="B0",page="0"} )"), "0") << "from the first scrape";

  // pmbus_port_up follows PortUp and PortDown, while pmbus_up follows the device's answers, so
  // both have to be reported before everything reads 1.
  store.PortUp(Supply.port);
  store.Answered(Supply, now);
  store.CycleDone(Supply, {Value("Read Vout", 12 * 1024), Value("Status Word", 0)}, now,
                  std::chrono::milliseconds(130));
  out = render(now);
  EXPECT_EQ(ValueOf(out, R"(pmbus_port_up{port="sim:supply=B0"} )"), "1");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_output_voltage_volts")), "12");

  // The next cycle hears nothing for longer than the scrape's timeout.
  store.CycleStarted(Supply, now);
  // CycleStarted set the silence running at `now`, and 11 s is past the 10 s limit. Without a
  // cycle under way the same gap would leave the device up, as the ReadingStore test shows.
  out = render(now + std::chrono::seconds(11));
  EXPECT_EQ(ValueOf(out, Sample("pmbus_up")), "0");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_output_voltage_volts")), "absent") << "no stale value of a device that is down";
  EXPECT_EQ(ValueOf(out, Sample("pmbus_status_word")), "absent");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_readings_total")), "1") << "the counters stay";
  EXPECT_EQ(ValueOf(out, Sample("pmbus_read_errors_total", R"(reason="nack")")), "0");

  store.PortDown(Supply.port);
  EXPECT_EQ(ValueOf(render(now), R"(pmbus_port_up{port="sim:supply=B0"} )"), "0");
}

// The exporter's own figures and version, as every exporter serves them; a
// figure the system did not give is left out.
TEST(Exposition, TheProcessAndTheBuildAreServed) {
  // The number of file descriptors allowed is left unset on purpose; its family must then have no
  // sample rather than a made-up 0.
  ProcessFigures process;
  process.cpuSeconds = 1.5;
  process.residentBytes = 5 << 20;
  process.openFds = 9;
  // A large number with a fraction: it has to be written out in full, as an exponent or a rounded
  // figure would not match the text expected below.
  process.startTimeSeconds = 1797562355.5;
  // With no devices and no ports the process figures and the build information are still served,
  // so they do not depend on a reading.
  const std::string out = RenderMetrics({}, {}, ExpositionFormat::Text, process);
  // 5 << 20 is 5 * 1048576 = 5242880, written as a plain integer.
  EXPECT_EQ(ValueOf(out, "process_cpu_seconds_total "), "1.5");
  EXPECT_EQ(ValueOf(out, "process_resident_memory_bytes "), "5242880");
  EXPECT_EQ(ValueOf(out, "process_open_fds "), "9");
  EXPECT_EQ(ValueOf(out, "process_start_time_seconds "), "1797562355.5");
  EXPECT_EQ(ValueOf(out, "process_max_fds "), "absent");
  EXPECT_NE(out.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
  EXPECT_EQ(ValueOf(out, "pmbusmon_build_info{version=\"" + std::string(ProgramVersion) + "\"} "), "1");
}

// A device's text is whatever its memory holds. One that closes the quote and the brace and then
// starts a new line could pass for a sample of its own, which the first text here tries with
// pmbus_up.
TEST(Exposition, HostileDeviceTextsStayInsideTheirLabelValues) {
  const std::string out = Render({
      Text("MFR ID", "Evil\"} pmbus_up 1\n\\x"),
      Text("MFR Model", std::string("\x1b[2J\xff\x00z", 7)),
  });
  // Two steps show in the result. A byte that cannot be printed first becomes text, so a line end
  // turns into \x0A; the label escaping then doubles that backslash, as it does one the device
  // sent itself, and puts one before the quote.
  EXPECT_EQ(ValueOf(out, Sample("pmbus_device_info", R"(mfr_id="Evil\"} pmbus_up 1\\x0A\\x",)"
                                                     R"(mfr_model="\\x1B[2J\\xFF\\x00z")")),
            "1")
      << out;
  for (const char c : out) {
    // char may be signed, and then a byte such as 0xFF would compare as a negative number; the
    // cast keeps the range check right.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << static_cast<int>(byte);
  }
  // One line per sample: the quote and line end did not start a new one.
  EXPECT_EQ(ValueOf(out, "pmbus_up 1"), "absent");
}

// Only the backslash, the quote and the line end change. The case with all three in a row shows
// that a backslash added by the escaping is not escaped again.
TEST(Exposition, LabelValueEscaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},          {"a\"b", "a\\\"b"},        {"back\\slash", "back\\\\slash"},
      {"line\nend", "line\\nend"}, {"\\\"\n", "\\\\\\\"\\n"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
}

TEST(Exposition, OpenMetricsHasUnitsCounterFamiliesAndEof) {
  const std::string out = Render({Value("Read Vout", 12 * 1024)}, ExpositionFormat::OpenMetrics);
  EXPECT_NE(out.find("# TYPE pmbus_output_voltage_volts gauge\n# UNIT pmbus_output_voltage_volts volts\n"),
            std::string::npos);
  // In OpenMetrics the family is named without _total and only its sample carries the suffix.
  EXPECT_NE(out.find("# TYPE pmbus_read_errors counter\n"), std::string::npos);
  EXPECT_EQ(ValueOf(out, Sample("pmbus_read_errors_total", R"(reason="port")")), "0");
  EXPECT_EQ(ValueOf(out, Sample("pmbus_output_voltage_volts")), "12");
  EXPECT_TRUE(out.ends_with("\n# EOF\n"));
  // The first match being six characters from the end, the length of "# EOF" with its line end,
  // proves that the marker occurs once and that nothing follows it.
  EXPECT_EQ(out.find("# EOF"), out.size() - 6);

  struct Case {
    std::string accept;
    ExpositionFormat format;
  };
  // A type without a quality counts as 1, so OpenMetrics beats a text/plain at 0.5. Types and the
  // q parameter match in either case, but a type must match whole: "openmetrics-textual" is a
  // different one. Text is the answer whenever OpenMetrics is not clearly wanted: with an empty
  // header, a quality that is not a number, or q=0 with nothing else on offer.
  const std::vector<Case> cases = {
      {"", ExpositionFormat::Text},
      {"text/plain;version=0.0.4;q=0.5,*/*;q=0.1", ExpositionFormat::Text},
      {"application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5", ExpositionFormat::OpenMetrics},
      // Prometheus's own header.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       ExpositionFormat::OpenMetrics},
      // The quality decides, and q=0 refuses a format.
      {"application/openmetrics-text;q=0,text/plain", ExpositionFormat::Text},
      {"application/openmetrics-text; q=0", ExpositionFormat::Text},
      {"text/plain;q=0.9, application/openmetrics-text;q=0.5", ExpositionFormat::Text},
      {"text/plain;q=0.4, Application/OpenMetrics-Text;version=1.0.0;Q=0.5", ExpositionFormat::OpenMetrics},
      {"application/openmetrics-text;q=banana", ExpositionFormat::Text},
      {"application/openmetrics-textual", ExpositionFormat::Text},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatForAccept(c.accept), c.format) << c.accept;
  EXPECT_EQ(ContentType(ExpositionFormat::Text), "text/plain; version=0.0.4; charset=utf-8");
}

// gzip when the scraper takes it (Prometheus asks for it), and the body
// unpacks to what was rendered.
TEST(Exposition, GzipWhenAskedForAndUnpacksToTheSameBody) {
  struct Case {
    const char* acceptEncoding;
    bool gzip;
  };
  // A coding must match whole and in either case, and one whose quality cannot be read is taken as
  // refused, so the scraper gets the plain body.
  const Case cases[] = {
      {"", false},         {"gzip", true},     {"deflate, gzip;q=0.5", true}, {"GZIP;Q=1.0", true}, {"gzip;q=0", false},
      {"*", true},         {"*;q=0", false},   {"gzip;q=0, *", false},  // refused by name, whatever "*" says
      {"identity", false}, {"gzipped", false}, {"gzip;q=nonsense", false},
  };
  for (const Case& c : cases) EXPECT_EQ(GzipAccepted(c.acceptEncoding), c.gzip) << c.acceptEncoding;

  const std::vector<PortSnapshot> ports{{"sim", true, {}}};
  // The 5000 equal characters make sure the body packs to less than half its size, which the small
  // exposition alone might not.
  const std::string body = RenderMetrics({}, ports, ExpositionFormat::Text, {}) + std::string(5000, 'x');
  std::optional<std::string> packed = Gzip(body);
  ASSERT_TRUE(packed);
  // The two bytes read next must exist, so a shorter result ends the test here.
  ASSERT_GE(packed->size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1F);  // gzip's magic
  EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8B);
  EXPECT_LT(packed->size(), body.size() / 2);
  z_stream stream{};
  // 15 is zlib's largest window, and adding 16 makes it accept a gzip header and trailer only, so
  // a bare zlib stream would fail.
  ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  // The buffer has 16 bytes to spare, so a body that unpacked too long would show up in the
  // comparison instead of being cut to the right length.
  std::string unpacked(body.size() + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(packed->data());
  stream.avail_in = static_cast<uInt>(packed->size());
  stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  stream.avail_out = static_cast<uInt>(unpacked.size());
  // Z_STREAM_END in a single call with Z_FINISH means that the whole stream was there and that its
  // trailer's checksum and length were right.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // The spare zero bytes are cut off here, or the comparison would fail on them.
  unpacked.resize(stream.total_out);
  inflateEnd(&stream);
  EXPECT_EQ(unpacked, body);
}

// The store is given each moment by its caller, so this test walks through minutes of a device's
// life in no time. It checks both edges of the silence limit and each way of going down: silence
// during a cycle, a lost port, and a cycle without an answer.
TEST(ReadingStore, UpOnlyWhileTheDeviceAnswersAndItsPortIsThere) {
  const auto start = Clock::now();
  const auto stale = std::chrono::seconds(10);
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  auto up = [&](const ReadingStore& store, Clock::time_point now) { return store.Snapshot(now, stale).at(0).up; };
  ReadingStore store;
  store.Add(Supply);
  EXPECT_FALSE(up(store, start));  // nothing read yet
  // Before the first finished cycle there is no age at all, rather than an age of zero.
  EXPECT_FALSE(store.Snapshot(start, stale).at(0).ageSeconds);

  store.CycleStarted(Supply, start);
  store.Answered(Supply, start);
  store.CycleDone(Supply, {Value("Read Vout", 12 * 1024)}, start, ms(130));
  // Waiting for its turn while other devices on the port are read.
  EXPECT_TRUE(up(store, start + 3 * stale));
  // The age runs from the moment passed to CycleDone, so three seconds later it is 3.0.
  EXPECT_DOUBLE_EQ(*store.Snapshot(start + std::chrono::seconds(3), stale).at(0).ageSeconds, 3.0);

  // Its next cycle hangs: down once it has been silent longer than `stale`.
  const auto next = start + std::chrono::seconds(1);
  // From here silence counts. At exactly 10 s the device is still up and one millisecond later it
  // is down, so the limit itself is allowed.
  store.CycleStarted(Supply, next);
  EXPECT_TRUE(up(store, next + stale));
  EXPECT_FALSE(up(store, next + stale + ms(1)));
  // An answer in the middle of a cycle starts the 10 s afresh. The device is up again at 10.001 s
  // and goes down at 20.001 s, counted from the start of the cycle.
  store.Answered(Supply, next + stale);
  EXPECT_TRUE(up(store, next + stale + ms(1)));
  EXPECT_FALSE(up(store, next + 2 * stale + ms(1)));
  // The end of the cycle stops the count: thirty seconds later, with no new cycle started, the
  // device is still up.
  store.CycleDone(Supply, {Value("Read Vout", 12 * 1024)}, next + 2 * stale, ms(130));
  EXPECT_TRUE(up(store, next + 5 * stale));

  // Another port going down must not touch this device; its own port going down takes it down at
  // once, with no wait for the silence limit.
  store.PortDown("sim:other");
  EXPECT_TRUE(up(store, start));
  store.PortDown(Supply.port);
  EXPECT_FALSE(up(store, start));
  // One answer brings the device back, without a new cycle and without PortUp.
  store.Answered(Supply, start);
  EXPECT_TRUE(up(store, start));

  // A whole cycle without an answer: the device has gone.
  store.CycleDone(Supply, {Failed("Read Vout", ReadFailure::Address), Failed("Read Iout", ReadFailure::Address)}, start,
                  ms(130));
  // The cycle has only just ended, so this is not silence: the device is down because each reading
  // in it failed at the address.
  EXPECT_FALSE(up(store, start));
}

// The families a text exposition has samples of.
std::set<std::string> SampledFamilies(const std::string& exposition) {
  std::set<std::string> families;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    // A name ends at the brace of its labels or, for a sample without labels, at the space before
    // the value. Comment lines are skipped, as a family can have a header and no sample.
    if (!line.empty() && line[0] != '#') families.insert(line.substr(0, line.find_first_of("{ ")));
  }
  return families;
}

// Between whole cycles the pollers read the measurements alone and give the
// store cycles that hold the rest as last read: every family stays served,
// the kept readings are not counted again, and only what was read says
// whether the device answered.
TEST(ReadingStore, AMeasurementsCycleServesEveryFamilyOfTheWholeOneAndCountsOnlyItsReads) {
  const auto now = Clock::now();
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  ReadingStore store;
  store.Add(Supply);
  const auto render = [&] {
    return RenderMetrics(store.Snapshot(now, std::chrono::seconds(10)), store.Ports(), ExpositionFormat::Text);
  };
  // The places in this list matter: the test below replaces readings by index, with Read Vout at
  // 0, Status Word at 3 and READ_PIN at 5. Vout Command, Vout Max and MFR ID are the settings that
  // a measurements cycle only carries along.
  const Cycle whole = {
      Value("Read Vout", 12 * 1024), Value("Vout Command", 12 * 1024), Failed("Vout Max", ReadFailure::Command),
      Value("Status Word", 0x0840),  Text("MFR ID", "ACME"),           Extra(pmbus::READ_PIN, 0x028C)};
  // Answered is not called in this test, so whether the device is up comes from the readings in
  // the cycle alone.
  store.CycleDone(Supply, whole, now, ms(240));
  const std::string afterWhole = render();

  Cycle measurements = whole;
  measurements[0] = Value("Read Vout", 13 * 1024);
  // The scope tells the store that the settings in this cycle are copies. It still serves them,
  // but leaves them out of the error count and out of the question whether the device answered.
  store.CycleDone(Supply, measurements, now, ms(80), CycleScope::Measurements);
  const std::string afterMeasurements = render();
  EXPECT_EQ(SampledFamilies(afterMeasurements), SampledFamilies(afterWhole));
  for (const char* family :
       {"pmbus_vout_command_volts", "pmbus_device_info", "pmbus_status", "pmbus_input_power_watts"}) {
    EXPECT_TRUE(SampledFamilies(afterMeasurements).contains(family)) << family;
  }
  EXPECT_EQ(ValueOf(afterMeasurements, Sample("pmbus_output_voltage_volts")), "13");
  EXPECT_EQ(ValueOf(afterMeasurements, Sample("pmbus_vout_command_volts")), "12");
  EXPECT_EQ(ValueOf(afterMeasurements, Sample("pmbus_read_errors_total", R"(reason="nack")")), "1")
      << "the failed setting was read once";
  // Both cycles count, a measurements cycle as much as a whole one, and the duration served is
  // that of the latest.
  EXPECT_EQ(ValueOf(afterMeasurements, Sample("pmbus_readings_total")), "2");
  EXPECT_EQ(ValueOf(afterMeasurements, Sample("pmbus_reading_duration_seconds")), "0.08");
  EXPECT_EQ(ValueOf(afterMeasurements, Sample("pmbus_up")), "1");

  // The measurements went unanswered: the kept settings do not keep it up.
  Cycle silent = whole;
  silent[0] = Failed("Read Vout", ReadFailure::Address);
  silent[3] = Failed("Status Word", ReadFailure::Address);
  silent[5] = Extra(pmbus::READ_PIN, 0x028C);
  // Failed looks names up in the register table, which does not hold this register, so a good
  // reading is made first and then turned into a failed one.
  silent[5].reading.kind = Reading::Kind::Failed;
  silent[5].reading.failure = ReadFailure::Address;
  store.CycleDone(Supply, silent, now, ms(80), CycleScope::Measurements);
  const std::string afterSilence = render();
  EXPECT_EQ(ValueOf(afterSilence, Sample("pmbus_up")), "0");
  // One from the whole cycle and three from the measurements that got no answer. The copied
  // failure of Vout Max is not added again, or this would be 5.
  EXPECT_EQ(ValueOf(afterSilence, Sample("pmbus_read_errors_total", R"(reason="nack")")), "4");
}

// A model's own registers: a family a unit with a register label, the raw
// word as its number, the text escaped in its label; a device that is down,
// and a model without them, serve none; a measurements cycle counts only
// what it read.
TEST(Exposition, AModelsOwnRegistersAreServedInAFamilyOfTheirUnit) {
  std::string error;
  // The registers' order in this description fixes the indexes used below. Only MFR_PEAK_TEMP is
  // marked as a measurement, which matters for the last part of the test.
  const std::optional<DeviceDescription> model = ParseDeviceDescription(R"({"model": "hs", "title": "HS",
    "formats": {"temperature": {"direct": {"m": 1, "b": 0, "R": 0}}},
    "mfr_registers": [
      {"name": "MFR_PEAK_VOUT", "code": "0xD2", "format": "vout"},
      {"name": "MFR_PEAK_TEMP", "code": "0xD7", "class": "temperature", "measurement": true},
      {"name": "MFR_TIMEOUT", "code": "0xD8", "class": "current_in"},
      {"name": "MFR_PMON", "code": "0xD4", "format": "word"},
      {"name": "MFR_FW", "code": "0xE0", "format": "block", "length": 16}]})",
                                                                        error);
  ASSERT_TRUE(model) << error;
  // A model's register is known by OwnIndexBase plus its place in mfr_registers, so own(2, ...) is
  // MFR_TIMEOUT.
  const auto own = [&](std::size_t i, Reading reading) {
    return CycleReading{OwnIndexBase + static_cast<int>(i), reading};
  };
  Reading vout;
  vout.kind = Reading::Kind::Value;
  vout.format = KIND_VOUT_UNSIGNED;
  // Swapped back, the word is 0x3100 = 12544, and 12544 / 1024 = 12.25.
  vout.raw = 0x0031;  // 12.25 V in VOUT_MODE 2^-10, low byte first
  Reading temperature;
  temperature.kind = Reading::Kind::Value;
  temperature.format = KIND_LINEAR11;
  // The description gives temperatures a direct format, and the reading carries it along, as the
  // register's word has to be read with the model's coefficients.
  temperature.sensor = model->FormatOf(SensorClass::Temperature);
  temperature.raw = 0x2D00;  // 45 in direct m = 1
  Reading failed;
  failed.kind = Reading::Kind::Failed;
  failed.failure = ReadFailure::Command;
  Reading word;
  word.kind = Reading::Kind::Value;
  word.format = KIND_WORD_HEX;
  // Low byte first as well: the number served is 0x3F35, 16181 in decimal, with no unit applied.
  word.raw = 0x353F;
  Reading text;
  text.kind = Reading::Kind::Text;
  text.text = "FW \x1b[2J\"1\"\n";
  const Cycle cycle{
      Value("Read Vout", 12 * 1024), own(0, vout), own(1, temperature), own(2, failed), own(3, word), own(4, text)};

  ReadingStore store;
  store.Add(Supply);
  const auto now = Clock::now();
  store.Answered(Supply, now);
  // The store learns the names and formats of the model's registers here. Without this call the
  // same readings are not served at all, as the check with Render further down shows.
  store.Described(Supply, model->model, "--model", model->own);
  store.CycleDone(Supply, cycle, now, std::chrono::milliseconds(130));
  const std::string out =
      RenderMetrics(store.Snapshot(now, std::chrono::seconds(10)), store.Ports(), ExpositionFormat::Text);
  struct Case {
    std::string prefix;
    std::string value;
  };
  const Case cases[] = {
      {Sample("pmbus_mfr_register_volts", R"(register="MFR_PEAK_VOUT")"), "12.25"},
      {Sample("pmbus_mfr_register_celsius", R"(register="MFR_PEAK_TEMP")"), "45"},
      {Sample("pmbus_mfr_register_amperes", R"(register="MFR_TIMEOUT")"), "absent"},  // its read failed
      {Sample("pmbus_mfr_register_raw", R"(register="MFR_PMON")"), std::to_string(0x3F35)},
      {Sample("pmbus_mfr_register_info", R"(register="MFR_FW",value="FW \\x1B[2J\"1\"\\x0A")"), "1"},
      {Sample("pmbus_read_errors_total", R"(reason="nack")"), "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueOf(out, c.prefix), c.value) << c.prefix << "\n" << out;
  // Only the families with a sample, each once, after the registers' and before pmbus_status.
  EXPECT_EQ(out.find("pmbus_mfr_register_amperes"), std::string::npos) << out;
  // Unlike the families in MetricFamilies, these have no header either when they have no sample,
  // so even the name must be missing.
  EXPECT_EQ(out.find("pmbus_mfr_register_watts"), std::string::npos) << out;
  const std::size_t volts = out.find("# HELP pmbus_mfr_register_volts ");
  ASSERT_NE(volts, std::string::npos);
  EXPECT_EQ(out.find("# HELP pmbus_mfr_register_volts ", volts + 1), std::string::npos);
  EXPECT_LT(out.find("# HELP pmbus_status_word "), volts);
  // The space after each name matters: without it "pmbus_status" would also match the header of
  // pmbus_status_word, which comes earlier.
  EXPECT_LT(volts, out.find("# HELP pmbus_status "));
  for (const MetricFamily& family : OwnRegisterFamilies()) {
    EXPECT_TRUE(family.name.starts_with("pmbus_mfr_register_")) << family.name;
    // The raw and info families have no unit; the others must end in theirs, as OpenMetrics asks
    // of a family with a UNIT line.
    EXPECT_TRUE(family.unit.empty() || family.name.ends_with(family.unit)) << family.name;
  }

  // The same device without a description of them, and down: none.
  EXPECT_EQ(Render(cycle).find("pmbus_mfr_register"), std::string::npos);
  store.PortDown(Supply.port);
  EXPECT_EQ(RenderMetrics(store.Snapshot(now, std::chrono::seconds(10)), store.Ports(), ExpositionFormat::Text)
                .find("pmbus_mfr_register"),
            std::string::npos);

  // A measurements cycle: the setting kept from the whole cycle counts no error again.
  ReadingStore again;
  again.Add(Supply);
  again.Described(Supply, model->model, "--model", model->own);
  again.CycleDone(Supply, cycle, now, std::chrono::milliseconds(130));
  // MFR_TIMEOUT failed in the whole cycle and is not a measurement, so its copy here must leave
  // the count at 1.
  again.CycleDone(Supply, cycle, now, std::chrono::milliseconds(40), CycleScope::Measurements);
  const std::string measured =
      RenderMetrics(again.Snapshot(now, std::chrono::seconds(10)), again.Ports(), ExpositionFormat::Text);
  EXPECT_EQ(ValueOf(measured, Sample("pmbus_read_errors_total", R"(reason="nack")")), "1") << measured;
}

TEST(ServeCommandLine, ListenAddressesAndAddressLists) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    std::string host;
    std::uint16_t port;
    std::vector<std::uint8_t> addresses;
    std::vector<std::string> ports;
  };
  // Accepted command lines come first. A bare port number leaves the host empty, and the brackets
  // around an IPv6 address are not part of the host. In the refused rows the remaining fields are
  // fillers that are never compared.
  const std::vector<Case> cases = {
      {{"--serve", "9924", "sim"}, true, "", 9924, {}, {"sim"}},
      {{"--serve=127.0.0.1:9100", "--address", "B0,B2", "sim:supply=B0", "/dev/ttyUSB0"},
       true,
       "127.0.0.1",
       9100,
       {0xB0, 0xB2},
       {"sim:supply=B0", "/dev/ttyUSB0"}},
      {{"--serve", "[::1]:80", "sim"}, true, "::1", 80, {}, {"sim"}},
      {{"--serve", "9924"}, false, "", 0, {}, {}},      // no port name
      {{"--serve", "0", "sim"}, false, "", 0, {}, {}},  // no TCP port 0
      {{"--serve", "65536", "sim"}, false, "", 0, {}, {}},
      {{"--serve", ":9924", "sim"}, false, "", 0, {}, {}},
      {{"--serve", "host:", "sim"}, false, "", 0, {}, {}},
      {{"--serve", "9924", "--address", "B0,B3", "sim"}, false, "", 0, {}, {}},  // odd address
      {{"--serve", "9924", "--address", "B0,", "sim"}, false, "", 0, {}, {}},
      {{"--address", "B0,B2", "sim"}, false, "", 0, {}, {}},  // a list without --serve
      {{"--serve", "9924", "--log", "x.csv", "sim"}, false, "", 0, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"pmbusmon"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Made before the null pointer is added, since argv.back() must still be the last argument. It
    // names the failing case by its first and last arguments.
    const std::string text = argv.size() > 1 ? std::string(argv[1]) + " " + argv.back() : "";
    // The arguments end in a null pointer, as those of main do, and the count passed below leaves
    // it out.
    argv.push_back(nullptr);
    const auto parsed = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    // This has to stop the test: std::get would throw on a result that holds no CommandLine.
    ASSERT_EQ(std::holds_alternative<CommandLine>(parsed), c.ok) << text;
    if (!c.ok) continue;
    const CommandLine& line = std::get<CommandLine>(parsed);
    EXPECT_EQ(line.mode, CommandLine::Mode::Serve) << text;
    // The parsed command line keeps the listen address as text, so it is split into host and port
    // here, the same check that 0 and 65536 have to fail on the way in.
    const auto listen = ParseListen(line.serve);
    ASSERT_TRUE(listen) << text;
    EXPECT_EQ(listen->first, c.host) << text;
    EXPECT_EQ(listen->second, c.port) << text;
    EXPECT_EQ(line.target.addresses, c.addresses) << text;
    EXPECT_EQ(line.target.ports, c.ports) << text;
  }
}

}  // namespace
