// Entry selection and the edit line: hit testing, the edit field's cells,
// Enter handing the typed text to the writers, and a random walk of clicks,
// keys and Enter checked against the transactions the operator asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ScriptedPort.h"
#include "access/Polling.h"
#include "platform/Console.h"
#include "registers/RegisterTable.h"
#include "screen/EditLine.h"
#include "screen/Screen.h"
#include "sim/InProcessAdapter.h"

namespace {

using scripted::Cells;

const std::string CursorBlock = "\xDB";

std::string EditField() { return Cells(EditRow, EditFieldColumn, 21); }

// A left click on the cell, as the main loop hands it on.
void Click(EditLineState& edit, int column, int row) {
  SelectEntry(edit, HitTestEntry(static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row)));
}

class EditLine : public scripted::ScriptedPortTest {
 protected:
  void Click(int column, int row) { ::Click(edit, column, row); }

  void Type(const std::string& text) {
    for (const char c : text) EditKey(edit, monitor, c);
  }
};

TEST_F(EditLine, EachEntryIsHitFromItsColumnTo33ColumnsRight) {
  struct Case {
    int column;
    int expected;
  };
  // Row 2 holds Software Version (column 1), Vout Command (37) and SMBALERT signal (73).
  const int softwareVersion = EntryIndex("Software Version");
  const int voutCommand = EntryIndex("Vout Command");
  const int alertSignal = EntryIndex("SMBALERT signal");
  const Case cases[] = {{0, NoEntry},  {1, softwareVersion}, {34, softwareVersion}, {35, NoEntry},
                        {36, NoEntry}, {37, voutCommand},    {70, voutCommand},     {71, NoEntry},
                        {72, NoEntry}, {73, alertSignal},    {106, alertSignal},    {107, NoEntry}};
  for (const Case& c : cases) EXPECT_EQ(HitTestEntry(static_cast<std::uint32_t>(c.column), 2), c.expected) << c.column;

  EXPECT_EQ(HitTestEntry(40, EditRow), NoEntry);
  EXPECT_EQ(HitTestEntry(10, 0), NoEntry);  // headings
  EXPECT_EQ(HitTestEntry(80, RxLineRow), NoEntry);
  EXPECT_EQ(HitTestEntry(10, 5), NoEntry);  // a row without a first-column entry
  EXPECT_EQ(HitTestEntry(40, 5), EntryIndex("Vout Margin High"));
  EXPECT_EQ(HitTestEntry(80, 33), EntryIndex("Device Address"));
  EXPECT_EQ(HitTestEntry(0xFFFFFFFFu, 2), NoEntry);
}

TEST_F(EditLine, SelectingShowsNameCursorAndUnits) {
  Click(50, 2);  // Vout Command
  EXPECT_EQ(edit.SelectedEntry, EntryIndex("Vout Command"));
  EXPECT_EQ(Cells(EditRow, 14, 25), std::string(13, ' ') + "Vout Command");
  EXPECT_EQ(EditField(), CursorBlock + std::string(20, ' '));
  EXPECT_EQ(Cells(EditRow, 61, 4), "V   ");

  Click(37, 7);  // Vout Transition Rate: a longer name and units
  EXPECT_EQ(edit.SelectedEntry, EntryIndex("Vout Transition Rate"));
  EXPECT_EQ(Cells(EditRow, 14, 25), std::string(5, ' ') + "Vout Transition Rate");
  EXPECT_EQ(Cells(EditRow, 61, 7), "V/ms   ");
  Click(37, 2);
  EXPECT_EQ(Cells(EditRow, 14, 25), std::string(13, ' ') + "Vout Command");
  EXPECT_EQ(Cells(EditRow, 61, 7), "V      ") << "the three blanks after the units erase longer ones";
}

TEST_F(EditLine, TypingEchoesEachCharacterWithTheCursorAfterIt) {
  Click(1, 18);  // Operation
  Type("12.5");
  EXPECT_EQ(EditField(), "12.5" + CursorBlock + std::string(16, ' '));
  EXPECT_EQ(edit.EditLength, 4);

  // Control and non-ASCII codes are ignored; nothing can be deleted.
  for (const int ch : {8, 9, 10, 127, -60, 0, 31}) EditKey(edit, monitor, ch);
  EXPECT_EQ(EditField(), "12.5" + CursorBlock + std::string(16, ' '));
  EXPECT_EQ(edit.EditLength, 4);

  Type("ABCDEFGHIJKLMNOPQ");  // reaches 21 characters
  EXPECT_EQ(EditField(), "12.5ABCDEFGHIJKLMNOP" + CursorBlock);
  EXPECT_EQ(edit.EditLength, 20);
  EXPECT_EQ(Cells(EditRow, 61, 3), "Hex") << "the 21st character is dropped";
  EXPECT_EQ(device->Written(), "");
}

TEST_F(EditLine, EnterHandsTheFirst20CharactersToTheWriter) {
  Click(10, 18);                  // Operation, byte hex
  Type("000000000000000000801");  // the 21st character, 1, is dropped
  device->Reply("KKK");
  EditKey(edit, monitor, 13);
  EXPECT_EQ(device->Written(), "SAA0180P");
  EXPECT_EQ(edit.EditBuffer[20], '\0');
  EXPECT_EQ(edit.EditLength, 0);
  EXPECT_EQ(edit.SelectedEntry, EntryIndex("Operation"));

  // The next character starts a new value and clears the field.
  Type("7");
  EXPECT_EQ(EditField(), "7" + CursorBlock + std::string(19, ' '));
  EXPECT_EQ(edit.EditLength, 1);
}

TEST_F(EditLine, EnterWithNothingTypedCommitsAnEmptyText) {
  Click(10, 18);  // Operation: an empty value is invalid
  EditKey(edit, monitor, 13);
  EXPECT_EQ(device->Written(), "");
  EXPECT_EQ(EditField(), "INVALID INPUT" + CursorBlock + std::string(7, ' '));

  Click(80, 4);  // Clear Faults: an empty line gives the command
  device->Reply("KK");
  EditKey(edit, monitor, 13);
  EXPECT_EQ(device->Written(), "SAA03P");
}

TEST_F(EditLine, AMessageIsClearedByTheNextCharacter) {
  Click(10, 18);
  Type("XYZ");
  EditKey(edit, monitor, 13);
  ASSERT_EQ(EditField(), "INVALID INPUT" + CursorBlock + std::string(7, ' '));
  Type("5");
  EXPECT_EQ(EditField(), "5" + CursorBlock + std::string(19, ' '));
}

TEST_F(EditLine, ReadOnlyEntriesAnswerEveryKeyWithReadOnlyCommand) {
  const std::string readOnly = "READ ONLY COMMAND" + CursorBlock + "   ";
  Click(73, 9);  // Read Vout
  ASSERT_EQ(edit.SelectedEntry, EntryIndex("Read Vout"));
  for (const int ch : {int{'a'}, 13, 0, 9, -32, int{' '}}) {
    Click(73, 9);
    EditKey(edit, monitor, ch);
    EXPECT_EQ(EditField(), readOnly) << ch;
    EXPECT_EQ(edit.EditLength, 0);
  }
  EXPECT_EQ(device->Written(), "");
}

TEST_F(EditLine, ClickingElsewhereDeselectsAndBlanksTheEditLine) {
  for (const auto& [column, row] : {std::pair{35, 2}, std::pair{36, 2}, std::pair{40, EditRow}, std::pair{10, 0},
                                    std::pair{80, TxLineRow}, std::pair{107, 2}, std::pair{0, 18}}) {
    Click(50, 2);
    Type("12");
    Click(column, row);
    EXPECT_EQ(edit.SelectedEntry, NoEntry) << column << "," << row;
    EXPECT_EQ(Cells(EditRow, 14, 51), std::string(51, ' '));
  }
  // Re-selecting the selected entry discards the typed text.
  Click(50, 2);
  Type("12");
  Click(60, 2);
  EXPECT_EQ(edit.EditLength, 0);
  EXPECT_EQ(EditField(), CursorBlock + std::string(20, ' '));
}

TEST_F(EditLine, TypingWithNothingSelectedChangesNothing) {
  Click(50, 2);
  Type("3");
  Click(0, 0);
  const scripted::ScreenShot before;
  const int length = edit.EditLength;
  for (const int ch : {int{'1'}, int{'A'}, 13, 0, -1, 8}) EditKey(edit, monitor, ch);
  for (int row = 0; row < ScreenRows; ++row) EXPECT_EQ(TheConsole().Text(row), before.Text(row)) << row;
  EXPECT_EQ(edit.EditLength, length);
  EXPECT_EQ(device->Written(), "");
}

// --- A random walk of operator actions ----------------------------------------

constexpr const char* WalkPortName = "edit-line-walk-sim";

std::shared_ptr<InProcessAdapter>& WalkAdapter() {
  static std::shared_ptr<InProcessAdapter> adapter;
  return adapter;
}

// What the writers must send for a typed text, worked out from the value
// encodings alone.
struct Expected {
  std::vector<std::string> sent;
};

std::string Transaction(std::uint8_t address, std::uint8_t command, std::vector<unsigned> data) {
  std::string text = "S";
  char hex[8];
  for (const unsigned byte : [&] {
         std::vector<unsigned> all{address, command};
         all.insert(all.end(), data.begin(), data.end());
         return all;
       }()) {
    std::snprintf(hex, sizeof hex, "%.2X", byte & 0xFF);
    text += hex;
  }
  return text + "P";
}

// What may follow the number: blanks, and after a decimal number a unit of
// letters, '/' and '%'.
// What may follow a number: blanks, then, after a decimal number, the
// register's unit or one of its multiples, then blanks. The power of ten the
// unit stands for, or nullopt.
std::optional<int> UnitPower(const std::string& rest, bool hexadecimal, std::string_view units) {
  const std::size_t first = rest.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const std::string unit = rest.substr(first, rest.find_last_not_of(' ') + 1 - first);
  if (hexadecimal || unit.find(' ') != std::string::npos) return std::nullopt;
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  if (!units.empty() && lower(unit) == lower(std::string(units))) return 0;
  if (units == "V" && (unit == "mV" || unit == "mv")) return -3;
  if (units == "A" && (unit == "mA" || unit == "ma")) return -3;
  if (units == "V/ms" && lower(unit) == "mv/ms" && unit[0] == 'm') return -3;
  if (units == "ms" && lower(unit) == "s") return 3;
  if (units == "RPM" && lower(unit) == "krpm" && unit[0] == 'k') return 3;
  return std::nullopt;
}

// "%X": blanks, a sign, an optional 0x, hexadecimal digits, then only blanks;
// a number that does not fit a signed 32-bit integer is no number.
std::optional<std::int32_t> ScanHex(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return std::nullopt;
  const bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
    // "0x" without a digit is the number 0 and a letter after it.
    if (i + 2 >= text.size() || scripted::HexValue(static_cast<char>(std::toupper(text[i + 2]))) < 0) {
      return std::nullopt;
    }
    i += 2;
  }
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    const int digit = scripted::HexValue(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
    if (digit < 0) break;
    value = std::min<std::int64_t>(value * 16 + digit, std::int64_t{1} << 40);
  }
  if (digits == 0 || UnitPower(text.substr(i), true, "") != 0) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// "%f" into single precision, then at most the register's unit or a multiple
// of it, which scales the number; NaN and the infinities are no number.
std::optional<float> ScanFloat(const std::string& text, std::string_view units) {
  double value = 0;
  int end = 0;
  if (std::sscanf(text.c_str(), "%lf%n", &value, &end) != 1) return std::nullopt;
  const std::optional<int> power = UnitPower(text.substr(static_cast<std::size_t>(end)), false, units);
  if (!power) return std::nullopt;
  if (*power == 0) {
    float single = 0;
    std::sscanf(text.c_str(), "%f", &single);
    if (!std::isfinite(single)) return std::nullopt;
    return single;
  }
  value = *power > 0 ? value * std::pow(10.0, *power) : value / std::pow(10.0, -*power);
  if (!std::isfinite(value) || std::fabs(value) > 3.4e38) return std::nullopt;
  return static_cast<float>(value);
}

// x = m * 2^e with 0.5 <= |m| < 1; N = e - 10, Y = trunc(m * 1024); exponents
// below -16 shift the mantissa right (toward minus infinity).
std::uint16_t Linear11(float x) {
  int e = 0;
  const double m = std::frexp(static_cast<double>(x), &e);
  int n = e - 10;
  auto y = static_cast<std::int32_t>(m * 1024);
  if (n < -16) {
    const int k = -16 - n;
    y = k >= 31 ? (y < 0 ? -1 : 0) : (y >> k);
    n = -16;
  }
  return static_cast<std::uint16_t>(((n & 0x1F) << 11) | (y & 0x7FF));
}

Expected ExpectedFor(const RegisterEntry& entry, const std::string& text, std::uint8_t& address) {
  Expected expected;
  const auto word = [&](std::int32_t raw) {
    expected.sent.push_back(Transaction(address, entry.commandCode,
                                        {static_cast<unsigned>(raw) & 0xFF, (static_cast<unsigned>(raw) >> 8) & 0xFF}));
  };
  switch (entry.kind) {
    case Writable(KIND_BYTE_HEX):
      if (const auto v = ScanHex(text); v && *v >= 0 && *v <= 255) {
        expected.sent.push_back(Transaction(address, entry.commandCode, {static_cast<unsigned>(*v)}));
      }
      break;
    case Writable(KIND_VOUT_UNSIGNED):
      if (const auto x = ScanFloat(text, entry.units); x && *x >= 0 && *x < 64)
        word(static_cast<std::int32_t>(*x * 1024.0f));
      break;
    case Writable(KIND_VOUT_SIGNED):
      if (const auto x = ScanFloat(text, entry.units); x && *x >= -32 && *x < 32)
        word(static_cast<std::int32_t>(*x * 1024.0f));
      break;
    case Writable(KIND_LINEAR11):
      // Magnitudes from 2^25 on need an exponent the format cannot hold: refused.
      if (const auto x = ScanFloat(text, entry.units); x && std::fabs(*x) < 33554432.0f) word(Linear11(*x));
      break;
    case Writable(KIND_SEND_BYTE):
      if (text.empty()) expected.sent.push_back(Transaction(address, entry.commandCode, {}));
      break;
    case Writable(KIND_ALERT_RESPONSE): expected.sent.push_back("S1901P"); break;
    case Writable(KIND_DEVICE_ADDRESS):
      if (const auto v = ScanHex(text); v && *v >= 0 && *v <= 255 && *v % 2 == 0) {
        address = static_cast<std::uint8_t>(*v);
      }
      break;
    default: ADD_FAILURE() << "a writable kind the walk does not know: " << entry.kind;
  }
  return expected;
}

int ExpectedHit(int column, int row) {
  for (int i = 0; RegisterTable[i].kind != 0; ++i) {
    const RegisterEntry& e = RegisterTable[i];
    if (static_cast<int>(e.row) == row && column >= static_cast<int>(e.column) &&
        column <= static_cast<int>(e.column) + 33) {
      return i;
    }
  }
  return NoEntry;
}

// Random clicks, keys, Enter and polls from a fixed seed. After every step
// the writes and commands the device received (its transactions with a single
// start; polling reads repeat the start) are exactly those the step asked for.
// `poll` is one main-loop poll of `monitor`, shown on the screen.
void RandomWalk(Monitor& monitor, EditLineState& edit, const std::function<void()>& poll,
                const std::function<const std::string&()>& received, const std::function<std::size_t()>& unread,
                std::uint32_t seed) {
  const std::vector<std::string> tokens = {
      "80", "ff", "FF",   "100", "-1", "12",    "3.3", "-0.5",  "64",     "63.999", "5.5",  "0",     "B0",
      "AA", "AB", "1B0",  "abc", " 7", "-32",   "32",  "0.001", "1000",   "12 rpm", "3.3V", "-0",    "1e-9",
      "C0", "FE", "0x1F", "1e9", "",   "500mV", "1 s", "3krpm", "250 mA", "5 ms",   "20 C", "1V/ms", "8G",
  };
  std::vector<int> writable;
  for (int i = 0; i < RegisterCount; ++i) {
    if ((RegisterTable[static_cast<std::size_t>(i)].kind & KIND_WRITABLE) != 0) writable.push_back(i);
  }
  const std::string alphabet = "0123456789ABCDEFabcdef.-+ xVK";
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

  int model = NoEntry;
  std::string typed;
  std::uint8_t address = DefaultDeviceAddress;
  std::size_t seen = 0;
  int writes = 0;
  int enters = 0;

  const auto writableSelected = [&] {
    return model != NoEntry && (RegisterTable[static_cast<std::size_t>(model)].kind & KIND_WRITABLE) != 0;
  };
  // One key for the program and the model; the transactions Enter must send.
  const auto press = [&](int ch) {
    Expected expected;
    if (writableSelected()) {
      if (ch == 13) {
        ++enters;
        expected = ExpectedFor(RegisterTable[static_cast<std::size_t>(model)], typed, address);
        typed.clear();
      } else if (ch >= 32 && ch <= 126 && static_cast<int>(typed.size()) < EditCapacity) {
        typed += static_cast<char>(ch);
      }
    }
    EditKey(edit, monitor, ch);
    return expected;
  };

  for (int step = 0; step < 1500; ++step) {
    Expected expected;
    std::string action;
    const int roll = pick(100);
    if (roll < 25) {  // click inside an entry's span, a writable one more often than not
      const int index = pick(3) > 0 ? writable[static_cast<std::size_t>(pick(static_cast<int>(writable.size())))]
                                    : pick(RegisterCount);
      const RegisterEntry& e = RegisterTable[static_cast<std::size_t>(index)];
      const int column = static_cast<int>(e.column) + pick(34);
      action = "click " + std::to_string(column) + "," + std::to_string(e.row);
      Click(edit, column, static_cast<int>(e.row));
      model = index;
      typed.clear();
    } else if (roll < 32) {  // click anywhere
      const int column = pick(ScreenColumns);
      const int row = pick(ScreenRows);
      action = "click " + std::to_string(column) + "," + std::to_string(row);
      Click(edit, column, row);
      model = ExpectedHit(column, row);
      if (model != NoEntry) typed.clear();  // deselecting leaves the length for the next selection to reset
    } else if (roll < 55) {                 // type a token
      const std::string& token = tokens[static_cast<std::size_t>(pick(static_cast<int>(tokens.size())))];
      action = "type '" + token + "'";
      for (const char c : token) press(c);
    } else if (roll < 65) {  // one key, printable or not (Enter among them)
      const int ch =
          pick(3) == 0 ? pick(256) - 128 : alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
      action = "key " + std::to_string(ch) + " after '" + typed + "'";
      expected = press(ch);
    } else if (roll < 85) {
      action = "enter '" + typed + "'";
      expected = press(13);
    } else {
      action = "poll";
      poll();
    }
    SCOPED_TRACE("step " + std::to_string(step) + ": " + action);

    const std::string& written = received();
    const std::vector<std::string> sent = scripted::OperatorTransactions(written.substr(seen));
    seen = written.size();
    ASSERT_EQ(sent, expected.sent);
    writes += static_cast<int>(sent.size());
    ASSERT_EQ(edit.SelectedEntry, model);
    ASSERT_EQ(edit.EditLength, static_cast<int>(typed.size()));
    ASSERT_EQ(monitor.DeviceAddress, address);
    ASSERT_EQ(unread(), 0u) << "every reply is consumed";
  }
  // The walk reached the writers often enough to mean something.
  EXPECT_GT(enters, 100);
  EXPECT_GT(writes, 25);
}

TEST_F(EditLine, ARandomWalkAgainstTheSimulatorWritesExactlyWhatTheOperatorAskedFor) {
  // The simulated supply refuses some writes, and everything once the device
  // address has changed; the link's mismatch prompts get a key that goes on.
  monitor.Port.Close();
  const auto adapter = std::make_shared<InProcessAdapter>();
  WalkAdapter() = adapter;
  if (!ResolvePortName(WalkPortName)) {
    RegisterPortResolver([](std::string_view name) -> std::optional<PortTarget> {
      if (name != WalkPortName || !WalkAdapter()) return std::nullopt;
      PortTarget target;
      target.device = WalkAdapter();
      return target;
    });
  }
  ASSERT_EQ(monitor.Port.Open(WalkPortName), 0);
  ASSERT_EQ(monitor.Port.SetReadMode(CSerial::ReadNonBlocking), 0);
  host.onPump = [](HeadlessHost& h) {
    const auto& queue = TheConsole().Input();
    const bool keyWaiting = std::any_of(queue.begin(), queue.end(), [](const INPUT_RECORD& r) {
      return r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown;
    });
    if (!keyWaiting) h.Key('x', 0, false);
  };
  RandomWalk(
      monitor, edit, [this] { PollNext(); }, [&]() -> const std::string& { return adapter->Transcript(); },
      [&] { return adapter->Pending(); }, 20240617);
  monitor.Port.Close();
  WalkAdapter().reset();
}

TEST_F(EditLine, ARandomWalkAgainstAnAdapterThatAcknowledgesEverything) {
  const auto answerer = scripted::AnswerEveryTransaction(*device);
  RandomWalk(
      monitor, edit, [this] { PollNext(); }, [&]() -> const std::string& { return device->Written(); },
      [&] { return device->Unread(); }, 7);
}

}  // namespace
