#include "platform/Cp437.h"

#include <algorithm>
#include <utility>

namespace {

struct Utf8Glyph {
  char bytes[3] = {};
  unsigned char length = 0;
};

constexpr Utf8Glyph EncodeGlyph(char32_t ch) {
  // Every glyph of the table lies in the Basic Multilingual Plane.
  Utf8Glyph g;
  if (ch < 0x80) {
    g.bytes[0] = static_cast<char>(ch);
    g.length = 1;
  } else if (ch < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (ch >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (ch & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (ch >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (ch & 0x3F));
    g.length = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> Utf8Glyphs = [] {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = EncodeGlyph(Cp437Glyphs[i]);
  return table;
}();

// (character, byte) sorted by character, for the way back. The blank of 0x00
// is left out so that U+0020 finds 0x20.
constexpr std::array<std::pair<char32_t, unsigned char>, 255> ByCharacter = [] {
  std::array<std::pair<char32_t, unsigned char>, 255> table{};
  for (std::size_t i = 1; i < 256; ++i) table[i - 1] = {Cp437Glyphs[i], static_cast<unsigned char>(i)};
  std::sort(table.begin(), table.end());
  return table;
}();

static_assert(std::adjacent_find(ByCharacter.begin(), ByCharacter.end(),
                                 [](auto a, auto b) { return a.first == b.first; }) == ByCharacter.end(),
              "every glyph belongs to one byte");

}  // namespace

std::optional<unsigned char> Cp437FromUnicode(char32_t ch) {
  auto it = std::lower_bound(ByCharacter.begin(), ByCharacter.end(), ch,
                             [](const auto& entry, char32_t c) { return entry.first < c; });
  if (it == ByCharacter.end() || it->first != ch) return std::nullopt;
  return it->second;
}

std::string_view Cp437Utf8(unsigned char byte) {
  const Utf8Glyph& g = Utf8Glyphs[byte];
  return {g.bytes, g.length};
}

std::size_t Utf8WholeCharacters(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

void AppendUtf8(std::string& out, char32_t ch) {
  if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) ch = 0xFFFD;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}
