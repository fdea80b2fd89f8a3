/*
 * Builds the catalogue of device descriptions from JSON. A text is parsed, then ReadDescription
 * hands its fields to small readers that check type and range, fill the description and stop at
 * the first failure with a reason in error. Some steps wait until the fields they depend on are
 * read, such as building the entries of a model's own registers and working out which of the
 * tool's registers it lacks. LoadCatalogue runs this on the user's files and then adds shipped
 * descriptions for models not yet there, so a user's file takes the place of a shipped one.
 */
#include "devices/DeviceFiles.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "devices/ShippedDevices.h"
#include "json/JsonText.h"
#include "registers/RegisterTable.h"

namespace {

using json_text::Json;

// The first manufacturer-specific command code: the registers from here on
// are a model's own, and a description has those of the tool's only when it
// names them in "mfr_registers".
constexpr std::uint8_t FirstManufacturerCode = 0xD0;
// The default limit of ReadText in characters, and the limit of HexDigits in bytes, which makes
// 128 digits.
constexpr std::size_t MaxText = 64;
constexpr int MaxPagesDescribed = 32;
constexpr std::int64_t MaxCoefficient = 32767;  // m and b are 16-bit signed on the bus (COEFFICIENTS)
// R is the power of ten of the DIRECT format, accepted from -15 to 15.
constexpr std::int64_t MaxPower = 15;

// Accepts 0x20 to 0x7E. Bytes from 0x80 up fail whether char is signed (they are negative) or
// unsigned. An empty text passes, so ReadText tests for that itself.
bool Printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Whole bytes only: "4A1B" passes, "4A1" and an empty text do not.
bool HexDigits(std::string_view text) {
  return !text.empty() && text.size() % 2 == 0 && text.size() <= 2 * MaxText &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); });
}

// A short printable text, or an error naming `what`.
bool ReadText(const Json& json, std::string_view what, std::string& to, std::string& error,
              std::size_t longest = MaxText) {
  if (!json.is_string()) return error = std::string(what) + " is a text", false;
  // to is overwritten before the checks, so after a false it may hold the refused text and must
  // not be used.
  to = json.get<std::string>();
  if (to.empty() || to.size() > longest || !Printable(to)) {
    return error = std::string(what) + " is 1 to " + std::to_string(longest) + " printable ASCII characters", false;
  }
  return true;
}

bool ReadInteger(const Json& json, std::string_view what, std::int64_t low, std::int64_t high, std::int64_t& to,
                 std::string& error) {
  // low and high are both allowed values. The type test comes first and refuses 4.0, which the
  // parser holds as a floating-point number.
  if (!json.is_number_integer() || json.get<std::int64_t>() < low || json.get<std::int64_t>() > high) {
    error = std::string(what) + " is a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  to = json.get<std::int64_t>();
  return true;
}

// Refuses any key of `json` that is not one of `known`.
bool OnlyKeys(const Json& json, std::initializer_list<std::string_view> known, std::string_view where,
              std::string& error) {
  // Without this check a misspelt optional key would be ignored in silence, leaving the default in
  // force. where is put in front of the message to say which object the key is in.
  for (const auto& item : json.items()) {
    if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
      error = std::string(where) + "\"" + item.key() + "\" is not a field of a device description";
      return false;
    }
  }
  return true;
}

// Fills the fields by which a device is recognised. An empty field means not given, which holds
// because ReadText and HexDigits both refuse an empty text.
bool ReadMatch(const Json& json, DeviceDescription::Match& match, std::string& error) {
  if (!json.is_object()) return error = "\"match\" is an object", false;
  if (!OnlyKeys(json, {"mfr_id", "mfr_model", "ic_device_id"}, "\"match\": ", error)) return false;
  if (const auto id = json.find("mfr_id"); id != json.end() && !ReadText(*id, "\"mfr_id\"", match.mfrId, error))
    return false;
  if (const auto model = json.find("mfr_model");
      model != json.end() && !ReadText(*model, "\"mfr_model\"", match.mfrModel, error))
    return false;
  if (const auto ic = json.find("ic_device_id"); ic != json.end()) {
    if (!ic->is_string() || !HexDigits(ic->get<std::string>())) {
      return error = "\"ic_device_id\" is the hexadecimal digits of the IC_DEVICE_ID block, two a byte", false;
    }
    match.icDeviceId = ic->get<std::string>();
    // Stored in upper case whichever way it was written, so "4a1b" and "4A1B" give the same
    // description.
    std::transform(match.icDeviceId.begin(), match.icDeviceId.end(), match.icDeviceId.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
  }
  if (match.mfrId.empty() && match.mfrModel.empty() && match.icDeviceId.empty()) {
    return error = "\"match\" names at least one of mfr_id, mfr_model and ic_device_id", false;
  }
  return true;
}

// Takes one of two names or an object with the single key "direct". who starts the error messages
// and names the field being read.
bool ReadFormat(const Json& json, const std::string& who, SensorFormat& format, std::string& error) {
  if (json.is_string() && json.get<std::string>() == "linear") {
    format.kind = SensorFormat::Kind::Linear;
    return true;
  }
  if (json.is_string() && json.get<std::string>() == "ieee754") {
    format.kind = SensorFormat::Kind::Ieee;
    return true;
  }
  // Anything but an object with exactly one key becomes end(), so one test below refuses wrong
  // types, extra keys and a missing "direct" alike.
  const auto direct = json.is_object() && json.size() == 1 ? json.find("direct") : json.end();
  if (direct == json.end() || !direct->is_object()) {
    return error = who + " is \"linear\", \"ieee754\" or {\"direct\": {\"m\": M, \"b\": B, \"R\": R}}", false;
  }
  if (!OnlyKeys(*direct, {"m", "b", "R"}, who + ": ", error)) return false;
  // Held in 64 bits until the ranges are checked, so the casts to 32 bits further down cannot cut
  // anything off.
  std::int64_t m = 0;
  std::int64_t b = 0;
  std::int64_t r = 0;
  const auto m_ = direct->find("m");
  const auto b_ = direct->find("b");
  const auto r_ = direct->find("R");
  if (m_ == direct->end() || b_ == direct->end() || r_ == direct->end()) {
    return error = who + ": direct coefficients are m, b and R, all three", false;
  }
  // The low bound is -32767 - 1 = -32768, the full range of a signed 16-bit number. R is the same
  // distance from 0 on both sides.
  if (!ReadInteger(*m_, who + " m", -MaxCoefficient - 1, MaxCoefficient, m, error) ||
      !ReadInteger(*b_, who + " b", -MaxCoefficient - 1, MaxCoefficient, b, error) ||
      !ReadInteger(*r_, who + " R", -MaxPower, MaxPower, r, error)) {
    return false;
  }
  // Decoding a DIRECT value divides by m: X = (Y * 10^-R - b) / m.
  if (m == 0) return error = who + " m is not 0", false;
  format.kind = SensorFormat::Kind::Direct;
  format.direct = {static_cast<std::int32_t>(m), static_cast<std::int32_t>(b), static_cast<std::int32_t>(r)};
  return true;
}

// The sensor class is the index into both formats and formatGiven, so the two arrays must keep the
// same order and size. Classes not named in the file keep their default.
bool ReadFormats(const Json& json, DeviceDescription& description, std::string& error) {
  if (!json.is_object()) return error = "\"formats\" is an object", false;
  for (const auto& item : json.items()) {
    const std::optional<SensorClass> sensor = SensorClassNamed(item.key());
    if (!sensor) {
      error = "\"formats\": \"" + item.key() +
              "\" is no class of sensor (voltage_in, voltage_out, current_in, current_out, power, temperature, fan)";
      return false;
    }
    if (!ReadFormat(item.value(), "\"" + item.key() + "\"", description.formats[static_cast<std::size_t>(*sensor)],
                    error)) {
      return false;
    }
    // Set only after the format was read, to tell a format the file gives from a default with the
    // same contents.
    description.formatGiven[static_cast<std::size_t>(*sensor)] = true;
  }
  return true;
}

// Names are matched exactly, in lower case. A table added here also belongs in the list of names
// in ReadDescription's error message.
std::optional<VidTable> VidNamed(std::string_view name) {
  if (name == "vr11") return VidTable::Vr11;
  if (name == "vr12") return VidTable::Vr12;
  if (name == "vr13") return VidTable::Vr13;
  if (name == "imvp9") return VidTable::Imvp9;
  if (name == "amd625mv") return VidTable::Amd625mV;
  return std::nullopt;
}

// The command code of the tool's register called `name` (its PMBus name).
std::optional<std::uint8_t> CommandNamed(std::string_view name) {
  for (const RegisterEntry& entry : RegisterDescriptions) {
    // The test for an empty pmbusName keeps an empty name in a file from matching an entry that
    // has none. Entries without a command code are passed over, so the result can be used as a
    // code.
    if (!entry.pmbusName.empty() && entry.pmbusName == name && entry.facts.command) return *entry.facts.command;
  }
  return std::nullopt;
}

// Appends to codes without clearing it or dropping duplicates; ReadDescription removes those from
// "lacks" at its end.
bool ReadNames(const Json& json, std::string_view field, std::vector<std::uint8_t>& codes, std::string& error) {
  if (!json.is_array()) return error = "\"" + std::string(field) + "\" is a list of PMBus names", false;
  for (const Json& item : json) {
    if (!item.is_string()) return error = "\"" + std::string(field) + "\" is a list of PMBus names", false;
    const std::string name = item.get<std::string>();
    const std::optional<std::uint8_t> code = CommandNamed(name);
    if (!code) {
      // A name with control or non-ASCII characters is shown as "?", so they do not reach the
      // message.
      error = "\"" + std::string(field) + "\": \"" + (Printable(name) ? name : std::string("?")) +
              "\" is none of the tool's registers";
      return false;
    }
    codes.push_back(*code);
  }
  return true;
}

// The last manufacturer-specific command code a description may define:
// 0xFE and 0xFF extend the command set.
constexpr std::uint8_t LastManufacturerCode = 0xFD;

// The first character must be a letter: "VOUT_2" passes, "2VOUT" and "_VOUT" do not. The size test
// comes before front(), which must not be called on an empty text.
bool IsOwnName(std::string_view name) {
  return !name.empty() && name.size() <= MaxOwnRegisterName && name.front() >= 'A' && name.front() <= 'Z' &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A command code: "0xD7" or 215.
std::optional<std::int64_t> CodeOf(const Json& json) {
  // Any whole number is returned as it is, negative ones included; the caller checks the range.
  if (json.is_number_integer()) return json.get<std::int64_t>();
  if (!json.is_string()) return std::nullopt;
  const std::string text = json.get<std::string>();
  // Exactly four characters, so "0xD" and "0x0D7" are refused.
  if (text.size() != 4 || (text.substr(0, 2) != "0x" && text.substr(0, 2) != "0X") || !HexDigits(text.substr(2))) {
    return std::nullopt;
  }
  // Cannot throw, because two hex digits are known to be left: "D7" gives 13 * 16 + 7 = 215.
  return std::stoll(text.substr(2), nullptr, 16);
}

// Form::Sensor has no name here, because it is chosen by giving "class" instead of "format".
std::optional<OwnRegister::Form> FormNamed(std::string_view name) {
  using Form = OwnRegister::Form;
  if (name == "vout") return Form::Vout;
  if (name == "byte") return Form::Byte;
  if (name == "word") return Form::Word;
  if (name == "block") return Form::Block;
  return std::nullopt;
}

// One object of "mfr_registers": a register of the model's own.
bool ReadOwnRegister(const Json& json, OwnRegister& own, std::string& error) {
  const std::string where = "\"mfr_registers\": ";
  // Needs json to be an object, which ReadManufacturerRegisters makes sure of before the call.
  if (!OnlyKeys(json, {"name", "code", "class", "format", "length", "measurement"}, where, error)) return false;
  const auto name = json.find("name");
  if (name == json.end() || !name->is_string() || !IsOwnName(name->get<std::string>())) {
    return error = where + "\"name\" is 1 to 32 of A-Z, 0-9 and '_', starting with a letter", false;
  }
  own.name = name->get<std::string>();
  const std::string who = where + own.name + ": ";
  // Keeps names unambiguous: a plain string in "mfr_registers" means the tool's register, so an
  // object may not define the same name anew.
  if (CommandNamed(own.name) || own.name == "IC_DEVICE_ID") {
    return error = who + "\"name\" is one of the tool's registers (name it alone to have it)", false;
  }
  const auto code = json.find("code");
  const std::optional<std::int64_t> value = code == json.end() ? std::nullopt : CodeOf(*code);
  // Compared before narrowing to 8 bits: the number 471 (0x1D7) is refused here and would
  // otherwise become 0xD7.
  if (!value || *value < FirstManufacturerCode || *value > LastManufacturerCode) {
    return error = who + "\"code\" is a manufacturer-specific command code, \"0xD0\" to \"0xFD\"", false;
  }
  own.code = static_cast<std::uint8_t>(*value);
  const auto sensor = json.find("class");
  const auto format = json.find("format");
  // Both sides are "is missing", so they are equal when both keys are there and when neither is.
  // Past this point exactly one exists, and the branches below may use it without a further test.
  if ((sensor == json.end()) == (format == json.end())) {
    return error = who + "either \"class\" or \"format\" says how it is read, not both", false;
  }
  if (sensor != json.end()) {
    const std::optional<SensorClass> named =
        sensor->is_string() ? SensorClassNamed(sensor->get<std::string>()) : std::nullopt;
    if (!named) {
      return error = who + "\"class\" is voltage_in, voltage_out, current_in, current_out, power, temperature or fan",
             false;
    }
    own.form = OwnRegister::Form::Sensor;
    own.sensor = *named;
  } else {
    const std::optional<OwnRegister::Form> form =
        format->is_string() ? FormNamed(format->get<std::string>()) : std::nullopt;
    if (!form) return error = who + "\"format\" is \"vout\", \"byte\", \"word\" or \"block\"", false;
    own.form = *form;
  }
  const auto length = json.find("length");
  // Refuses a block without a length and a length on any other form. It needs own.form, so it
  // comes after "class" and "format".
  if ((own.form == OwnRegister::Form::Block) != (length != json.end())) {
    return error = who + "\"length\" is a block's, and a block has one", false;
  }
  if (length != json.end()) {
    std::int64_t bytes = 0;
    if (!ReadInteger(*length, who + "\"length\"", 1, MaxOwnBlockLength, bytes, error)) return false;
    own.length = static_cast<int>(bytes);
  }
  if (const auto measured = json.find("measurement"); measured != json.end()) {
    if (!measured->is_boolean()) return error = who + "\"measurement\" is true or false", false;
    // Only true is refused for a block; false says nothing new and passes.
    if (measured->get<bool>() && own.form == OwnRegister::Form::Block) {
      return error = who + "\"measurement\": a block text is no measurement", false;
    }
    own.measurement = measured->get<bool>();
  }
  return true;
}

// "mfr_registers": the tool's manufacturer-specific registers the model has
// (by name) and its own (objects), no command code twice.
bool ReadManufacturerRegisters(const Json& json, std::vector<std::uint8_t>& named, DeviceDescription& description,
                               std::string& error) {
  if (!json.is_array()) {
    return error = "\"mfr_registers\" is a list of PMBus names and register definitions", false;
  }
  // The codes of both kinds of entry together, so that an object cannot take the code of a
  // register named elsewhere in the list, whichever comes first.
  std::vector<std::uint8_t> codes;
  for (const Json& item : json) {
    std::uint8_t code = 0;
    std::string what;
    if (item.is_object()) {
      OwnRegister own;
      if (!ReadOwnRegister(item, own, error)) return false;
      // Comparing with the model's own registers is enough: ReadOwnRegister has already refused
      // the names of the tool's.
      for (const OwnRegister& other : description.own) {
        if (other.name == own.name) return error = "\"mfr_registers\": " + own.name + " is defined twice", false;
      }
      code = own.code;
      // Copied before own is moved from on the next line; the message about a repeated code needs
      // it.
      what = own.name;
      description.own.push_back(std::move(own));
    } else {
      std::vector<std::uint8_t> one;
      // Wraps the entry in a list of one to use ReadNames for both the type test and the lookup.
      // On success one holds exactly one code, so front() is valid.
      if (!ReadNames(Json::array({item}), "mfr_registers", one, error)) return false;
      if (one.front() < FirstManufacturerCode) {
        return error = "\"mfr_registers\" names manufacturer-specific registers", false;
      }
      code = one.front();
      what = item.get<std::string>();
      named.push_back(code);
    }
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", code);
      return error = "\"mfr_registers\": " + what + ": the code " + hex + " is another entry's", false;
    }
    codes.push_back(code);
  }
  return true;
}

// The order of reading is fixed here and does not depend on the order of keys in the file. On
// false the description is half filled and ParseDeviceDescription drops it.
bool ReadDescription(const Json& root, DeviceDescription& description, std::string& error) {
  if (!root.is_object()) return error = "a device description is a JSON object", false;
  if (!OnlyKeys(root,
                {"$schema", "model", "title", "match", "pages", "rails", "pec", "query", "formats", "vid", "lacks",
                 "mfr_registers", "input", "dump"},
                "", error)) {
    return false;
  }
  const auto model = root.find("model");
  if (model == root.end() || !model->is_string() || !IsModelName(model->get<std::string>())) {
    return error = "\"model\" is 1 to 32 of a-z, 0-9, '-' and '_'", false;
  }
  description.model = model->get<std::string>();
  const auto title = root.find("title");
  if (title == root.end()) return error = "\"title\" is missing", false;
  constexpr std::size_t MaxTitle = 128;
  if (!ReadText(*title, "\"title\"", description.title, error, MaxTitle)) return false;
  if (const auto match = root.find("match"); match != root.end() && !ReadMatch(*match, description.match, error))
    return false;
  if (const auto pages = root.find("pages"); pages != root.end()) {
    std::int64_t count = 0;
    if (!ReadInteger(*pages, "\"pages\"", 1, MaxPagesDescribed, count, error)) return false;
    description.pages = static_cast<int>(count);
  }
  if (const auto rails = root.find("rails"); rails != root.end()) {
    // Needs "pages" to be read already. Without it one rail is allowed; with "pages": 2 there may
    // be none, one or two.
    if (!rails->is_array() || rails->size() > static_cast<std::size_t>(description.pages.value_or(1))) {
      return error = "\"rails\" is a list of names, one a page at most", false;
    }
    for (const Json& rail : *rails) {
      std::string name;
      if (!ReadText(rail, "a rail's name", name, error)) return false;
      description.rails.push_back(name);
    }
  }
  if (const auto pec = root.find("pec"); pec != root.end()) {
    if (!pec->is_boolean()) return error = "\"pec\" is true or false", false;
    description.pec = pec->get<bool>();
  }
  if (const auto query = root.find("query"); query != root.end()) {
    if (!query->is_boolean()) return error = "\"query\" is true or false", false;
    description.query = query->get<bool>();
  }
  if (const auto formats = root.find("formats"); formats != root.end() && !ReadFormats(*formats, description, error))
    return false;
  if (const auto vid = root.find("vid"); vid != root.end()) {
    const std::optional<VidTable> table = vid->is_string() ? VidNamed(vid->get<std::string>()) : std::nullopt;
    if (!table) return error = "\"vid\" is one of vr11, vr12, vr13, imvp9 and amd625mv", false;
    description.vid = table;
  }
  if (const auto lacks = root.find("lacks");
      lacks != root.end() && !ReadNames(*lacks, "lacks", description.lacks, error))
    return false;
  // Codes of the tool's registers that the list names. The registers it defines go to
  // description.own instead.
  std::vector<std::uint8_t> own;
  if (const auto mfr = root.find("mfr_registers");
      mfr != root.end() && !ReadManufacturerRegisters(*mfr, own, description, error)) {
    return false;
  }
  if (const auto input = root.find("input"); input != root.end()) {
    if (!input->is_string() || (*input != "ac" && *input != "dc"))
      return error = "\"input\" is \"ac\" or \"dc\"", false;
    // Without "input" acInput keeps its default. Either way it is settled before the entries of
    // the own registers are built from it.
    description.acInput = *input == "ac";
  }
  if (const auto dump = root.find("dump"); dump != root.end()) {
    if (!dump->is_string() || (*dump != "screen" && *dump != "all")) {
      return error = "\"dump\" is \"screen\" or \"all\"", false;
    }
    description.dumpsScreenOnly = *dump == "screen";
  }
  // Done after all fields are read, because an entry depends on acInput as well as on the
  // register.
  for (OwnRegister& defined : description.own) defined.entry = OwnRegisterEntry(defined, description.acInput);
  // The tool's manufacturer-specific registers are the built-in supply's:
  // another model has only those it names.
  for (const RegisterEntry& entry : RegisterDescriptions) {
    if (!entry.facts.command || *entry.facts.command < FirstManufacturerCode) continue;
    const std::uint8_t code = *entry.facts.command;
    // A code the model defines itself is not in own, so the tool's register of that code is lacked
    // and the model's definition stands alone. If the tool had 0xD0 and 0xD1 and the file named
    // the first, 0xD1 would be added here.
    if (std::find(own.begin(), own.end(), code) == own.end() && !description.Lacks(code)) {
      description.lacks.push_back(code);
    }
  }
  // Sorted first because unique drops only neighbours: 0xD1, 0x20, 0xD1 becomes 0x20, 0xD1, 0xD1
  // and then 0x20, 0xD1.
  std::sort(description.lacks.begin(), description.lacks.end());
  description.lacks.erase(std::unique(description.lacks.begin(), description.lacks.end()), description.lacks.end());
  return true;
}

}  // namespace

// Either a description that passed every check or nullopt with the reason; a partly read one does
// not leave this function.
std::optional<DeviceDescription> ParseDeviceDescription(std::string_view text, std::string& error) {
  const std::optional<Json> root = json_text::Parse(text, error);
  if (!root) return std::nullopt;
  DeviceDescription description;
  if (!ReadDescription(*root, description, error)) return std::nullopt;
  return description;
}

std::vector<ShippedFile> ShippedDeviceFiles() {
  std::vector<ShippedFile> files;
  for (const auto& [name, text] : shipped_devices::Files) files.push_back({name, text});
  return files;
}

std::vector<DeviceDescription> ShippedDescriptions() {
  std::vector<DeviceDescription> descriptions;
  for (const ShippedFile& file : ShippedDeviceFiles()) {
    std::string error;
    // The shipped files are checked by the tests; one that does not parse is left out.
    if (std::optional<DeviceDescription> description = ParseDeviceDescription(file.text, error)) {
      descriptions.push_back(std::move(*description));
    }
  }
  // Ordered by model name, so the result does not depend on the order in which the files are
  // embedded.
  std::sort(descriptions.begin(), descriptions.end(),
            [](const DeviceDescription& a, const DeviceDescription& b) { return a.model < b.model; });
  return descriptions;
}

void PrintModels(const std::vector<DeviceDescription>& catalogue, std::ostream& out) {
  // Fills up to width and adds two spaces. A longer text is not cut but pushes the rest of its
  // line to the right: width 6 turns "2" into 8 characters.
  const auto pad = [](std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + "  ";
  };
  out << pad("Model", 12) << pad("Pages", 6) << pad("Recognised by", 44) << "Title\n";
  for (const DeviceDescription& d : catalogue) {
    std::string by;
    const auto add = [&](std::string_view name, const std::string& text) {
      if (text.empty()) return;
      by += by.empty() ? "" : ", ";
      by += std::string(name) + " \"" + text + "\"";
    };
    add("MFR_ID", d.match.mfrId);
    add("MFR_MODEL", d.match.mfrModel);
    add("IC_DEVICE_ID", d.match.icDeviceId);
    // With nothing to recognise it by, the model has to be chosen by name.
    if (by.empty()) by = "--model only";
    out << pad(d.model, 12) << pad(d.pages ? std::to_string(*d.pages) : "probed", 6) << pad(by, 44) << d.title << '\n';
  }
}

// One bad user file fails the whole load: the result is nullptr and error starts with that file's
// path. User descriptions come first in the catalogue, shipped ones after them.
std::shared_ptr<const std::vector<DeviceDescription>> LoadCatalogue(const std::vector<std::string>& userFiles,
                                                                    std::string& error) {
  auto catalogue = std::make_shared<std::vector<DeviceDescription>>();
  for (const std::string& path : userFiles) {
    constexpr std::size_t MaxFile = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    std::string content;
    char chunk[4096];
    // The size test allows equality so that a file of exactly 1 MiB gets one more read, which
    // finds its end. A larger one stops the loop at most one chunk past the limit, so memory stays
    // bounded.
    while (in && content.size() <= MaxFile) {
      in.read(chunk, sizeof chunk);
      // The last read usually comes up short and sets the fail state, but gcount still tells how
      // many bytes arrived.
      content.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (content.size() > MaxFile) {
      error = path + ": larger than a device description can be (1 MiB)";
      return nullptr;
    }
    // A file that did not open never enters the loop and has no end-of-file flag, nor has one
    // whose reading broke off. An empty file has the flag and goes on to the parser.
    if (!in.eof()) {
      error = path + ": cannot be read";
      return nullptr;
    }
    std::string why;
    std::optional<DeviceDescription> description = ParseDeviceDescription(content, why);
    if (!description) {
      error = path + ": " + why;
      return nullptr;
    }
    // When two user files describe the same model, the later one wins. The erase comes before the
    // push, which moves the model name away.
    std::erase_if(*catalogue, [&](const DeviceDescription& d) { return d.model == description->model; });
    catalogue->push_back(std::move(*description));
  }
  for (DeviceDescription& shipped : ShippedDescriptions()) {
    // Looks the model up in what is already there, so a shipped description is added only if no
    // user file has its model.
    if (FindModel(*catalogue, shipped.model) == nullptr) catalogue->push_back(std::move(shipped));
  }
  return catalogue;
}
