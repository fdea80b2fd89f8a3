/*
 * Turns golden configurations into JSON text and back, and puts text on disk. Writing lays out the
 * outer JSON by hand and dumps one register object a line. Reading parses the whole text first,
 * then walks devices and their registers, copying checked fields into the structs. The readers
 * stop at the first failure, leave the reason in the caller's error string and return false or
 * nullopt. A register count runs through the whole read, because line numbers are found by
 * searching the raw text for the n-th register.
 */
#include "config/GoldenFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "json/JsonText.h"

namespace {

using json_text::Json;

// digits is a least width, not a limit: Hex(0x5, 2) gives "05" and Hex(0x123, 2) gives "123". A
// 32-bit value needs at most 8 digits, so the buffer suffices as long as digits stays below 16.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Indent -1 keeps the value on one line, which the layout of one register a line relies on. The
// replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Lines count from 1, so the result is one more than the newlines before offset.
int LineAt(std::string_view text, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

// The line of the n-th (from 0) register object: the n-th "name" key.
int LineOfRegister(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t seen = 0;; ++seen) {
    at = text.find("\"name\"", at);
    if (at == std::string_view::npos) return 0;
    if (seen == n) return LineAt(text, at);
    // Steps past this hit, or the next find would return the same one again.
    ++at;
  }
}

std::string LinePrefix(int line) { return line > 0 ? "line " + std::to_string(line) + ": " : std::string(); }

// Gives nullopt for an empty text, more than 8 digits or a character that is no hex digit, so a
// "0x" prefix is refused. Eight digits of four bits fill 32 bits exactly, so value cannot
// overflow. "1A" runs 0, 1, then 1 * 16 + 10 = 26.
std::optional<std::uint32_t> ParseHex(const std::string& text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A null counts as left out for command, value, raw and tolerance. On false, reg may be half
// filled, and ReadDevice drops it.
bool ReadRegister(const Json& json, GoldenRegister& reg, std::string& error) {
  if (!json.is_object()) return error = "a register is an object", false;
  const auto name = json.find("name");
  if (name == json.end() || !name->is_string()) return error = "a register needs a \"name\"", false;
  reg.name = name->get<std::string>();
  const std::string who = "\"" + reg.name + "\": ";
  if (const auto command = json.find("command"); command != json.end() && !command->is_null()) {
    // The limit is checked on the 64-bit value before it is narrowed to int: 4294967297 is refused
    // here instead of risking a turn into 1.
    if (!command->is_number_unsigned() || command->get<std::uint64_t>() > 0xFF) {
      return error = who + "\"command\" is a number, 0 to 255", false;
    }
    reg.command = command->get<int>();
  }
  if (const auto units = json.find("units"); units != json.end() && units->is_string()) {
    reg.units = units->get<std::string>();
  }
  if (const auto value = json.find("value"); value != json.end() && !value->is_null()) {
    if (value->is_number()) {
      reg.value = value->get<double>();
    } else if (value->is_string()) {
      reg.value = value->get<std::string>();
    } else {
      return error = who + "\"value\" is a number or a string of hex digits", false;
    }
  }
  if (const auto raw = json.find("raw"); raw != json.end() && !raw->is_null()) {
    // The assignment is part of the test: ParseHex's result goes into reg.raw, and an empty result
    // takes the error path.
    if (!raw->is_string() || !(reg.raw = ParseHex(raw->get<std::string>()))) {
      return error = who + "\"raw\" is a string of hex digits", false;
    }
  }
  if (const auto tolerance = json.find("tolerance"); tolerance != json.end() && !tolerance->is_null()) {
    if (!tolerance->is_number() || tolerance->get<double>() < 0) {
      return error = who + "\"tolerance\" is a number, 0 or more", false;
    }
    reg.tolerance = tolerance->get<double>();
  }
  // Comes after both fields are read, since either one is enough. A null "value" leaves the
  // monostate in place and so needs a "raw".
  if (std::holds_alternative<std::monostate>(reg.value) && !reg.raw) {
    return error = who + "a register needs a \"value\" or a \"raw\"", false;
  }
  return true;
}

// registerCount belongs to the caller and is not reset here, so the numbering goes on from one
// device to the next, as the search through the text needs.
bool ReadDevice(const Json& json, std::string_view text, std::size_t& registerCount, GoldenDevice& device,
                std::string& error) {
  if (!json.is_object()) return error = "a device is an object", false;
  const auto address = json.find("address");
  std::optional<std::uint32_t> value;
  // The order of the tests matters: *value is read only once ParseHex has filled it. The address
  // is the 8-bit form with the low bit clear, so "B0" (176) passes and "B1" (177) does not.
  if (address == json.end() || !address->is_string() || !(value = ParseHex(address->get<std::string>())) ||
      *value > 0xFE || (*value & 1) != 0) {
    return error = "a device needs an \"address\": an even hexadecimal byte, 00 to FE", false;
  }
  device.address = static_cast<std::uint8_t>(*value);
  if (const auto page = json.find("page"); page != json.end() && !page->is_null()) {
    if (!page->is_number_unsigned() || page->get<std::uint64_t>() > 0xFF) {
      return error = "\"page\" is null or a number, 0 to 255", false;
    }
    device.page = page->get<int>();
  }
  if (const auto identity = json.find("identity"); identity != json.end() && !identity->is_null()) {
    if (!identity->is_object()) return error = "\"identity\" is an object of texts", false;
    for (const auto& [key, item] : identity->items()) {
      if (!item.is_string()) return error = "identity \"" + key + "\" is a text", false;
      device.identity.emplace_back(key, item.get<std::string>());
    }
  }
  const auto registers = json.find("registers");
  if (registers == json.end() || !registers->is_array()) return error = "a device needs a \"registers\" array", false;
  const auto readRegisters = [&](const Json& list, std::vector<GoldenRegister>& to) {
    for (const Json& item : list) {
      GoldenRegister reg;
      // Counted before the register is read, so that an error in it can already be given its line.
      reg.line = LineOfRegister(text, registerCount++);
      if (!ReadRegister(item, reg, error)) {
        error = LinePrefix(reg.line) + error;
        return false;
      }
      to.push_back(std::move(reg));
    }
    return true;
  };
  // "registers" is read before "read_only", the order in which GoldenFileText writes them, so the
  // running count follows the text.
  if (!readRegisters(*registers, device.registers)) return false;
  if (const auto readOnly = json.find("read_only"); readOnly != json.end() && !readOnly->is_null()) {
    if (!readOnly->is_array()) return error = "\"read_only\" is an array of registers", false;
    if (!readRegisters(*readOnly, device.readOnly)) return false;
  }
  return true;
}

}  // namespace

std::string GoldenFileText(const GoldenFile& file) {
  std::string text = "{\n  \"format\": \"" + std::string(GoldenFileFormat) +
                     "\",\n  \"version\": " + std::to_string(file.version) + ",\n  \"time\": " + Dump(file.time) +
                     ",\n  \"port\": " + Dump(file.port) + ",\n  \"devices\": [";
  bool firstDevice = true;
  for (const GoldenDevice& device : file.devices) {
    text += firstDevice ? "\n    {" : ",\n    {";
    firstDevice = false;
    text += "\"address\": " + Dump(Hex(device.address, 2)) +
            ", \"page\": " + (device.page ? std::to_string(*device.page) : std::string("null")) + ",\n";
    // Starts as an object, because a default Json is null and a device without identity texts
    // would then get null instead of {}.
    Json identity = Json::object();
    for (const auto& [name, value] : device.identity) identity[name] = value;
    text += "     \"identity\": " + Dump(identity) + ",\n     \"registers\": [";
    const auto list = [&text](const std::vector<GoldenRegister>& registers) {
      bool first = true;
      for (const GoldenRegister& reg : registers) {
        Json item;
        item["name"] = reg.name;
        item["command"] = reg.command ? Json(*reg.command) : Json(nullptr);
        item["units"] = reg.units;
        // A value left out matches neither branch, so no "value" key is written and ReadRegister
        // finds it left out again.
        if (const double* number = std::get_if<double>(&reg.value)) {
          item["value"] = *number;
        } else if (const std::string* digits = std::get_if<std::string>(&reg.value)) {
          item["value"] = *digits;
        }
        // Two digits up to 0xFF and at least four above: 0x1A becomes "1A", 0x1F4 becomes "01F4".
        // ParseHex reads both back to the same number.
        if (reg.raw) item["raw"] = Hex(*reg.raw, *reg.raw > 0xFF ? 4 : 2);
        if (reg.tolerance) item["tolerance"] = *reg.tolerance;
        text += (first ? "\n       " : ",\n       ") + Dump(item);
        first = false;
      }
      text += "\n     ]";
    };
    list(device.registers);
    // Only a model with registers of its own has the list.
    if (!device.readOnly.empty()) {
      text += ",\n     \"read_only\": [";
      list(device.readOnly);
    }
    text += "}";
  }
  return text + "\n  ]\n}\n";
}

// Unknown keys are ignored, and so are a "time" or "port" that is no string. file.version keeps
// its default, which the check of "version" has shown to be the file's own.
std::optional<GoldenFile> ParseGoldenFile(std::string_view text, std::string& error) {
  const std::optional<Json> parsed = json_text::Parse(text, error);
  if (!parsed) return std::nullopt;
  const Json& root = *parsed;
  if (!root.is_object()) return error = "line 1: a configuration file is a JSON object", std::nullopt;
  GoldenFile file;
  // A file without "format" is accepted; one that has it must match exactly.
  if (const auto format = root.find("format");
      format != root.end() && (!format->is_string() || format->get<std::string>() != GoldenFileFormat)) {
    error = "\"format\" must be \"" + std::string(GoldenFileFormat) + "\": this is no pmbusmon configuration file";
    return std::nullopt;
  }
  const auto version = root.find("version");
  if (version == root.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != GoldenFileVersion) {
    error = "\"version\" must be " + std::to_string(GoldenFileVersion);
    return std::nullopt;
  }
  if (const auto time = root.find("time"); time != root.end() && time->is_string())
    file.time = time->get<std::string>();
  if (const auto port = root.find("port"); port != root.end() && port->is_string())
    file.port = port->get<std::string>();
  const auto devices = root.find("devices");
  if (devices == root.end() || !devices->is_array() || devices->empty()) {
    error = "a configuration file needs a \"devices\" array with a device";
    return std::nullopt;
  }
  // Lives outside the loop, so that it numbers the registers of the whole file and not of one
  // device.
  std::size_t registerCount = 0;
  for (const Json& item : *devices) {
    GoldenDevice device;
    if (!ReadDevice(item, text, registerCount, device, error)) return std::nullopt;
    file.devices.push_back(std::move(device));
  }
  return file;
}

// Compares names exactly, case included, and returns the first match.
std::optional<std::string> IdentityText(const GoldenDevice& device, std::string_view name) {
  for (const auto& [key, value] : device.identity) {
    if (key == name) return value;
  }
  return std::nullopt;
}

bool WriteFileAtomically(const std::string& path, std::string_view text, bool replace, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code code;
  // With an error code exists does not throw. It returns false when the state cannot be found out,
  // and the write below then goes on.
  if (!replace && fs::exists(path, code)) return error = path + " exists (--force replaces it)", false;
  // Beside the target, so that the rename stays within one directory and need not copy between
  // file systems.
  const std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return error = "cannot write " + temporary, false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Pushes out buffered bytes before the test, so that a full disk shows up here and not after
    // the rename.
    out.flush();
    if (!out) {
      // Closed first, because Windows does not remove a file that is still open.
      out.close();
      fs::remove(temporary, code);
      return error = "cannot write " + temporary, false;
    }
  }
  // The stream was closed at the end of the block above. An existing file at path is replaced by
  // the rename.
  fs::rename(temporary, path, code);
  if (code) {
    // The message is built before the removal, which overwrites code.
    error = "cannot rename " + temporary + " to " + path + ": " + code.message();
    fs::remove(temporary, code);
    return false;
  }
  return true;
}
