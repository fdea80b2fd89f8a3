// JSON text read with nlohmann/json and no exceptions: the document, or the
// first syntax error's text ("syntax error while parsing value - ... at line
// 3, column 7"). For the layers that keep nlohmann/json on their private
// include path (the golden files, the device descriptions).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace json_text {

using Json = nlohmann::ordered_json;

// The DOM parser, keeping the first syntax error's text instead of throwing.
class Parser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit Parser(Json& root) : json_sax_dom_parser(root, false) {}
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    std::string what = failure.what();
    const std::size_t at = what.find("parse error at ");
    if (at != std::string::npos) what = what.substr(at + 15);
    if (error.empty()) error = what;
    return false;
  }
  std::string error;
};

// The document of `text`, or none with `error` set.
inline std::optional<Json> Parse(std::string_view text, std::string& error) {
  Json root;
  Parser parser(root);
  if (!Json::sax_parse(text.begin(), text.end(), &parser) || !parser.error.empty()) {
    error = parser.error.empty() ? "not JSON" : parser.error;
    return std::nullopt;
  }
  return root;
}

}  // namespace json_text
