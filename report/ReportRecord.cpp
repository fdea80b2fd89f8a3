// Reading a record for the report: the CSV as a stream of rows, the series
// binned, the status bits turned into intervals, the events collected.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <istream>
#include <limits>
#include <map>

#include "formats/ReadingFormats.h"
#include "formats/ValueFields.h"
#include "registers/Pmbus.h"
#include "registers/RegisterTable.h"
#include "report/Report.h"

namespace report {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// One CSV row at a time (RFC 4180: quoted fields may hold commas, quotes and
// line ends), read through a fixed buffer. A row longer than MaxRow is cut
// to that length.
class CsvRows {
 public:
  enum class Result { Row, End, CutOff };
  static constexpr std::size_t MaxRow = 1 << 16;

  explicit CsvRows(std::istream& in) : in_(in), buffer_(1 << 20) {}

  Result Next() {
    text_.clear();
    ends_.clear();
    bool quoted = false;
    bool afterQuote = false;  // a quote seen inside a quoted field: the end of it, or the first of two
    bool any = false;
    for (;;) {
      if (pos_ == end_ && !Fill()) {
        if (!any) return Result::End;
        return Result::CutOff;
      }
      const char c = buffer_[pos_++];
      any = true;
      if (quoted) {
        if (afterQuote) {
          afterQuote = false;
          if (c == '"') {
            Put('"');
            continue;
          }
          quoted = false;  // the field's closing quote: c is read as outside quotes below
        } else if (c == '"') {
          afterQuote = true;
          continue;
        } else {
          Put(c);
          continue;
        }
      }
      if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        ends_.push_back(text_.size());
      } else if (c == '\n') {
        ends_.push_back(text_.size());
        return Result::Row;
      } else if (c != '\r') {
        Put(c);
      }
    }
  }

  std::size_t Size() const { return ends_.size(); }
  std::string_view Field(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  // Fields of a cut-off row so far (the last one unfinished).
  bool Overlong() const { return overlong_; }

 private:
  bool Fill() {
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    pos_ = 0;
    end_ = static_cast<std::size_t>(in_.gcount());
    return end_ > 0;
  }
  void Put(char c) {
    if (text_.size() < MaxRow) {
      text_ += c;
    } else {
      overlong_ = true;
    }
  }

  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::string text_;
  std::vector<std::size_t> ends_;
  bool overlong_ = false;
};

// "Read Vout [V]": the name and the units.
std::pair<std::string_view, std::string_view> SplitColumn(std::string_view column) {
  if (column.size() >= 3 && column.back() == ']') {
    const std::size_t open = column.rfind(" [");
    if (open != std::string_view::npos) {
      return {column.substr(0, open), column.substr(open + 2, column.size() - open - 3)};
    }
  }
  return {column, {}};
}

// The register a record's column names, or null: one of the screen's, or
// (in a dump of a model that shows more) one with no screen cell.
const RegisterEntry* FindEntry(std::string_view name) { return DescriptionLabelled(name); }

// The charts' indices, in the order of Charts().
enum ChartIndex : int { VoutChart, VinChart, DcChart, CurrentChart, PowerChart, TemperatureChart, FanChart };

// The units as the charts name them: a log may say "C" or "°C", "RPM" or "rpm", "Vdc" or "V".
std::string_view ChartUnits(std::string_view units) {
  if (units == "C")
    return "\xC2\xB0"
           "C";
  if (units == "rpm") return "RPM";
  if (units == "Vdc") return "V";
  return units;
}

// The chart of a register's column, as its description gives it, when the
// column's units are the chart's: an input voltage in V (a DC input) goes
// with the DC voltages, not on the AC input voltage's chart. A column read
// as a limit that is none (or the other way round) has no chart.
int ChartOfEntry(const RegisterEntry& entry, std::string_view units, bool limit) {
  if (limit != (entry.measure != Measure::Reading)) return -1;
  int chart = -1;
  switch (entry.chart) {
    case ChartClass::None: return -1;
    case ChartClass::OutputVoltage: chart = VoutChart; break;
    case ChartClass::InputVoltage: chart = ChartUnits(units) == "V" ? DcChart : VinChart; break;
    case ChartClass::DcVoltage: chart = DcChart; break;
    case ChartClass::Current: chart = CurrentChart; break;
    case ChartClass::Power: chart = PowerChart; break;
    case ChartClass::Temperature: chart = TemperatureChart; break;
    case ChartClass::Fan: chart = FanChart; break;
  }
  return ChartUnits(units) == Charts()[static_cast<std::size_t>(chart)].units ? chart : -1;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool IsFailureLabel(std::string_view cell) { return FailureOfLabel(cell).has_value(); }

std::optional<double> Number(std::string_view cell) {
  double value = 0;
  const char* end = cell.data() + cell.size();
  const auto result = std::from_chars(cell.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> HexNumber(std::string_view cell) {
  std::uint32_t value = 0;
  const char* end = cell.data() + cell.size();
  const auto result = std::from_chars(cell.data(), end, value, 16);
  if (cell.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// The STATUS_WORD bits that sum up a status register of their own.
bool SummaryBit(std::string_view bit) {
  constexpr std::string_view summaries[] = {"NONE_OF_THE_ABOVE", "CML",   "TEMPERATURE", "VOUT",
                                            "IOUT/POUT",         "INPUT", "FANS",        "MFR_SPECIFIC"};
  return std::find(std::begin(summaries), std::end(summaries), bit) != std::end(summaries);
}

constexpr std::string_view NoResponse = "NO RESPONSE";

struct StatusColumn {
  std::size_t column;
  int width;                      // bits
  std::vector<std::size_t> bits;  // the bit's index into the bit names, per bit (SIZE_MAX: reserved)
};

// The record being read.
class Reader {
 public:
  explicit Reader(Record& record) : record_(record) {}

  bool Header(const CsvRows& rows, std::string& error) {
    if (rows.Size() == 0 || rows.Field(0) != "time") {
      error = "not a log of pmbusmon: the first column is not 'time'";
      return false;
    }
    bool known = false;
    for (std::size_t i = 0; i < rows.Size(); ++i) {
      const std::string column(rows.Field(i));
      record_.columns.push_back(column);
      if (i == 0) continue;
      if (column == "event") eventColumn_ = i;
      if (column == "address") addressColumn_ = i;
      if (column == "page") pageColumn_ = i;
      if (column == "input") inputColumn_ = i;
      if (column == "model") {
        // The device description the readings were decoded by: shown with the texts.
        identityColumns_.push_back(i);
        record_.identity.emplace_back("Device description", "");
        continue;
      }
      const auto [name, units] = SplitColumn(column);
      const RegisterEntry* entry = FindEntry(name);
      if (entry == nullptr) continue;
      known = true;
      if (entry->facts.command) registerColumns_.push_back(i);  // the device's, not the adapter's
      const DataClass data = DataClassOf(entry->facts);
      if (data == DataClass::Text) {
        identityColumns_.push_back(i);
        record_.identity.emplace_back(name, "");
      } else if (data == DataClass::Bits) {
        AddStatusColumn(i, *entry);
      } else {
        const bool limit = entry->measure != Measure::Reading;
        AddSeries(i, name, units, ChartOfEntry(*entry, units, limit), limit, entry->level);
      }
    }
    if (!known) {
      error = "not a log of pmbusmon: the header names no register";
      return false;
    }
    record_.placeColumns = addressColumn_ || pageColumn_;
    columnCount_ = rows.Size();
    return true;
  }

  void Row(const CsvRows& rows) {
    if (rows.Size() != columnCount_) {
      if (rows.Size() > 0 && rows.Field(0) == "time") return;  // the header of a record appended to this one
      ++malformed_;
      return;
    }
    const std::optional<Millis> time = ParseIsoTime(rows.Field(0));
    if (!time) {
      ++malformed_;
      return;
    }
    if (!started_) {
      started_ = true;
      record_.first = record_.last = *time;
      record_.bins.emplace(0, *time);
    }
    if (*time < record_.last) ++backwards_;
    record_.last = std::max(record_.last, *time);
    const std::string_view address = addressColumn_ ? rows.Field(*addressColumn_) : std::string_view();
    const std::string_view page = pageColumn_ ? rows.Field(*pageColumn_) : std::string_view();
    if (eventColumn_ && !rows.Field(*eventColumn_).empty()) {
      ++record_.eventRows;
      const std::string_view event = rows.Field(*eventColumn_);
      AddEvent(*time, event, address, page);
      // A run log's header says Vac; a device with a DC input says so once.
      if (event.starts_with(DcInputEvent)) {
        if (const std::optional<std::size_t> place = PlaceOf(address, page)) InputOf(*place, false);
      }
      return;  // a status change's row repeats its cycle's readings
    }
    const std::optional<std::size_t> place = PlaceOf(address, page);
    if (!place) {
      ++otherPlaces_;
      return;
    }
    ++record_.readings;
    if (inputColumn_ && rows.Field(*inputColumn_) == "ac") InputOf(*place, true);
    Samples(rows, *time, *place);
    Status(rows, *time, *place);
    for (std::size_t i = 0; i < identityColumns_.size(); ++i) {
      const std::string_view value = rows.Field(identityColumns_[i]);
      if (value.empty() || IsFailureLabel(value)) continue;
      record_.identity[i].second.assign(value);
      record_.places[*place].identity[i].assign(value);
    }
    Distinct(record_.addresses, address);
    Distinct(record_.pages, page);
  }

  void Finish() {
    for (std::size_t place = 0; place < states_.size(); ++place) {
      PlaceState& state = states_[place];
      for (std::size_t bit = 0; bit < state.openSince.size(); ++bit) {
        if (state.openSince[bit]) Close(place, bit, record_.last, true);
      }
      if (state.silentSince) {
        Keep(Interval{std::string(NoResponse), "", place, *state.silentSince, record_.last, true, false});
      }
    }
    if (malformed_ > 0) {
      record_.warnings.push_back(std::to_string(malformed_) +
                                 " rows with a wrong number of fields or a bad time were skipped");
    }
    if (backwards_ > 0) {
      record_.warnings.push_back(std::to_string(backwards_) + " rows have a time before the row above them");
    }
    if (otherPlaces_ > 0) {
      record_.warnings.push_back(std::to_string(otherPlaces_) + " rows of devices and pages past the first " +
                                 std::to_string(MaxPlaces) + " were left out");
    }
  }

 private:
  // The status bits of one device and page as far as its rows go.
  struct PlaceState {
    std::vector<std::optional<Millis>> openSince;  // per bit: set since
    std::optional<Millis> silentSince;             // answering nothing since
  };

  void AddSeries(std::size_t column, std::string_view name, std::string_view units, int chart, bool limit,
                 LimitLevel level) {
    if (chart < 0 && limit) return;
    Series series;
    series.name = name;
    series.units = units;
    series.column = column;
    series.chart = chart;
    series.limit = limit;
    series.level = level;
    columnSeries_.push_back(series);
  }

  // The device and page of a row: a new one gets a series of each quantity
  // and limit; past MaxPlaces, none.
  std::optional<std::size_t> PlaceOf(std::string_view address, std::string_view page) {
    for (std::size_t i = 0; i < record_.places.size(); ++i) {
      if (record_.places[i].address == address && record_.places[i].page == page) return i;
    }
    if (record_.places.size() >= MaxPlaces) return std::nullopt;
    const std::size_t index = record_.places.size();
    record_.places.push_back(
        Place{std::string(address), std::string(page), std::vector<std::string>(identityColumns_.size())});
    states_.push_back(PlaceState{std::vector<std::optional<Millis>>(bitNames_.size()), std::nullopt});
    for (Series series : columnSeries_) {
      series.place = index;
      record_.series.push_back(std::move(series));
      record_.bins->AddSeries();
    }
    return index;
  }

  void AddStatusColumn(std::size_t column, const RegisterEntry& entry) {
    const pmbus::BitNames& names = *pmbus::StatusBitNames(*entry.facts.command);
    StatusColumn status{column, entry.facts.format == KIND_WORD_HEX ? 16 : 8, {}};
    const std::string registerName(entry.pmbusName);
    for (int bit = 0; bit < status.width; ++bit) {
      if (names[bit].empty()) {
        status.bits.push_back(SIZE_MAX);
        continue;
      }
      status.bits.push_back(BitIndex(names[bit], registerName));
    }
    statusColumns_.push_back(std::move(status));
  }

  std::size_t BitIndex(std::string_view name, const std::string& registerName) {
    for (std::size_t i = 0; i < bitNames_.size(); ++i) {
      if (bitNames_[i] == name) {
        if (!Contains(bitRegisters_[i], registerName)) bitRegisters_[i] += ", " + registerName;
        return i;
      }
    }
    bitNames_.emplace_back(name);
    bitRegisters_.push_back(registerName);
    state_.push_back(-1);
    return bitNames_.size() - 1;
  }

  // The input voltages of a device whose input is AC go on the AC input's
  // chart in Vac, those of a DC input with the DC voltages in V: a dump of
  // several models heads them in V and says in its `input` column which are
  // AC, a run log heads them in Vac and says in an event row which are DC.
  void InputOf(std::size_t place, bool ac) {
    const int chart = ac ? VinChart : DcChart;
    const std::size_t first = place * columnSeries_.size();
    for (std::size_t i = first; i < first + columnSeries_.size(); ++i) {
      Series& series = record_.series[i];
      const RegisterEntry* entry = FindEntry(series.name);
      if (entry == nullptr || entry->chart != ChartClass::InputVoltage || series.chart < 0) continue;
      series.chart = chart;
      series.units = Charts()[static_cast<std::size_t>(chart)].units;
    }
  }

  void Samples(const CsvRows& rows, Millis time, std::size_t place) {
    const std::size_t first = place * columnSeries_.size();
    for (std::size_t i = first; i < first + columnSeries_.size(); ++i) {
      Series& series = record_.series[i];
      const std::string_view cell = rows.Field(series.column);
      if (cell.empty()) continue;
      const std::optional<double> value = Number(cell);
      if (!value) {
        ++series.stats.failed;
        continue;
      }
      Stats& stats = series.stats;
      if (stats.count == 0 || *value < stats.min) stats.min = *value;
      if (stats.count == 0 || *value > stats.max) stats.max = *value;
      stats.sum += *value;
      ++stats.count;
      record_.bins->Add(i, time, *value);
    }
  }

  void Status(const CsvRows& rows, Millis time, std::size_t place) {
    PlaceState& placeState = states_[place];
    std::fill(state_.begin(), state_.end(), -1);
    for (const StatusColumn& status : statusColumns_) {
      const std::optional<std::uint32_t> value = HexNumber(rows.Field(status.column));
      if (!value) continue;  // failed or missing: the bits stay as they were
      for (int bit = 0; bit < status.width; ++bit) {
        const std::size_t index = status.bits[bit];
        if (index == SIZE_MAX) continue;
        const signed char set = (*value >> bit) & 1u ? 1 : 0;
        state_[index] = std::max(state_[index], set);
      }
    }
    for (std::size_t bit = 0; bit < state_.size(); ++bit) {
      if (state_[bit] == 1 && !placeState.openSince[bit]) placeState.openSince[bit] = time;
      if (state_[bit] == 0 && placeState.openSince[bit]) Close(place, bit, time, false);
    }
    // A device that answers nothing: every register's read failed at the address.
    std::size_t filled = 0;
    std::size_t silent = 0;
    for (const std::size_t column : registerColumns_) {
      const std::string_view cell = rows.Field(column);
      if (cell.empty()) continue;
      ++filled;
      if (FailureOfLabel(cell) == ReadFailure::Address) ++silent;
    }
    const bool noResponse = filled > 0 && silent == filled;
    if (noResponse && !placeState.silentSince) placeState.silentSince = time;
    if (!noResponse && placeState.silentSince) {
      Keep(Interval{std::string(NoResponse), "", place, *placeState.silentSince, time, false, false});
      placeState.silentSince.reset();
    }
  }

  void Close(std::size_t place, std::size_t bit, Millis time, bool open) {
    std::optional<Millis>& since = states_[place].openSince[bit];
    Keep(Interval{bitNames_[bit], bitRegisters_[bit], place, *since, time, open, SummaryBit(bitNames_[bit])});
    since.reset();
  }

  void Keep(Interval interval) {
    if (record_.intervals.size() >= MaxKept) {
      ++record_.intervalsDropped;
      return;
    }
    record_.intervals.push_back(std::move(interval));
  }

  void AddEvent(Millis time, std::string_view text, std::string_view address, std::string_view page) {
    if (record_.events.size() >= MaxKept) {
      ++record_.eventsDropped;
      return;
    }
    Event event;
    event.time = time;
    event.text = text;
    event.address = address;
    event.page = page;
    if (text.starts_with("STATUS_") || text.starts_with("device ")) {
      event.kind = Event::Kind::Status;
    } else if (text.starts_with("adapter ")) {
      event.kind = Event::Kind::Link;
    }
    record_.events.push_back(std::move(event));
  }

  static void Distinct(std::vector<std::string>& values, std::string_view value) {
    if (value.empty() || values.size() >= MaxPlaces) return;
    if (std::find(values.begin(), values.end(), value) == values.end()) values.emplace_back(value);
  }

  Record& record_;
  std::size_t columnCount_ = 0;
  std::optional<std::size_t> eventColumn_;
  std::optional<std::size_t> addressColumn_;
  std::optional<std::size_t> pageColumn_;
  std::optional<std::size_t> inputColumn_;  // a dump beyond the screen's: ac or dc
  std::vector<std::size_t> registerColumns_;
  std::vector<std::size_t> identityColumns_;
  std::vector<Series> columnSeries_;  // a series of each quantity and limit column, copied for each place
  std::vector<StatusColumn> statusColumns_;
  std::vector<std::string> bitNames_;
  std::vector<std::string> bitRegisters_;
  std::vector<PlaceState> states_;  // per place
  std::vector<signed char> state_;  // per bit in this row: -1 unknown, 0 clear, 1 set
  bool started_ = false;
  std::uint64_t malformed_ = 0;
  std::uint64_t backwards_ = 0;
  std::uint64_t otherPlaces_ = 0;
};

}  // namespace

std::optional<Millis> ParseIsoTime(std::string_view text) {
  // 2026-12-17T05:30:01Z or 2026-12-17T05:30:01.112Z
  if (text.size() != 20 && text.size() != 24) return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) || text[7] != '-' ||
      !Digits(text, 8, 2, day) || text[10] != 'T' || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second) || text.back() != 'Z') {
    return std::nullopt;
  }
  if (text.size() == 24 && (text[19] != '.' || !Digits(text, 20, 3, millis))) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + millis;
}

std::string FormatIsoTime(Millis time) {
  std::int64_t days = time >= 0 ? time / 86400000 : (time - 86399999) / 86400000;
  const std::int64_t ms = time - days * 86400000;
  // Civil from days (the inverse of DaysFromCivil).
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  return text;
}

Binning::Binning(std::size_t series, Millis start) : series_(series), start_(start), bins_(series * BinCount) {}

void Binning::AddSeries() {
  bins_.resize(bins_.size() + BinCount);
  ++series_;
}

void Binning::Add(std::size_t series, Millis time, double value) {
  const Millis offset = std::max<Millis>(0, time - start_);
  while (offset / width_ >= BinCount) Widen();
  Range& bin = bins_[series * BinCount + static_cast<std::size_t>(offset / width_)];
  if (!bin.has) {
    bin = {value, value, true};
  } else {
    bin.min = std::min(bin.min, value);
    bin.max = std::max(bin.max, value);
  }
}

void Binning::Widen() {
  for (std::size_t s = 0; s < series_; ++s) {
    Range* bins = &bins_[s * BinCount];
    for (int i = 0; i < BinCount / 2; ++i) {
      const Range a = bins[2 * i];
      const Range b = bins[2 * i + 1];
      Range merged = a.has ? a : b;
      if (a.has && b.has) merged = {std::min(a.min, b.min), std::max(a.max, b.max), true};
      bins[i] = merged;
    }
    std::fill(bins + BinCount / 2, bins + BinCount, Range{});
  }
  width_ *= 2;
}

int ColumnOf(Millis time, Millis start, Millis end, int columns) {
  if (end <= start) return 0;
  const double column = static_cast<double>(time - start) * columns / static_cast<double>(end - start);
  return std::clamp(static_cast<int>(column), 0, columns - 1);
}

std::vector<Binning::Range> Binning::Columns(std::size_t series, Millis end, int columns) const {
  std::vector<Range> out(static_cast<std::size_t>(columns));
  const Range* bins = &bins_[series * BinCount];
  for (int i = 0; i < BinCount; ++i) {
    if (!bins[i].has) continue;
    Range& column = out[static_cast<std::size_t>(ColumnOf(start_ + i * width_ + width_ / 2, start_, end, columns))];
    if (!column.has) {
      column = bins[i];
    } else {
      column.min = std::min(column.min, bins[i].min);
      column.max = std::max(column.max, bins[i].max);
    }
  }
  return out;
}

const std::vector<ChartKind>& Charts() {
  static const std::vector<ChartKind> charts{
      {"vout", "Output voltage", "Voltage", "V"},
      {"vin", "Input voltage", "Voltage", "Vac"},
      {"vdc", "DC voltages", "Voltage", "V"},
      {"current", "Currents", "Current", "A"},
      {"power", "Power", "Power", "W"},
      {"temperature", "Temperatures", "Temperature",
       "\xC2\xB0"
       "C"},
      {"fan", "Fan speeds", "Speed", "RPM"},
  };
  return charts;
}

int ChartOf(std::string_view name, std::string_view units, bool limit) {
  const RegisterEntry* entry = DescriptionLabelled(name);
  return entry == nullptr ? -1 : ChartOfEntry(*entry, units, limit);
}

std::string PlaceLabel(const Place& place) {
  if (place.page.empty()) return place.address;
  return place.address.empty() ? "page " + place.page : place.address + " page " + place.page;
}

std::optional<Record> ReadRecord(std::istream& in, std::string& error) {
  Record record;
  Reader reader(record);
  CsvRows rows(in);
  CsvRows::Result result = rows.Next();
  if (result == CsvRows::Result::End) {
    error = "the log is empty";
    return std::nullopt;
  }
  if (result == CsvRows::Result::CutOff) {
    error = "not a log of pmbusmon: the header has no line end";
    return std::nullopt;
  }
  if (!reader.Header(rows, error)) return std::nullopt;
  while ((result = rows.Next()) == CsvRows::Result::Row) reader.Row(rows);
  if (result == CsvRows::Result::CutOff) record.warnings.push_back("the last row is cut off: it was left out");
  if (rows.Overlong()) record.warnings.push_back("rows longer than 64 KiB were cut short");
  reader.Finish();
  if (record.readings == 0 && record.eventRows == 0) {
    error = "the log holds no readings";
    return std::nullopt;
  }
  return record;
}

}  // namespace report
