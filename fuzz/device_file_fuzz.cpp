// Feeds arbitrary bytes to the device description reader and traps when an
// accepted description breaks what the reader promises: a model's name of
// its alphabet, printable texts, pages and rails in range, direct
// coefficients with m not 0, and words of every class that decode and encode
// without a value out of nowhere; registers of the model's own that are
// named, coded and read as the reader promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/DeviceFiles.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Printable(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<DeviceDescription> d = ParseDeviceDescription(text, error);
  if (!d) {
    Check(!error.empty());
    return 0;
  }
  Check(!d->model.empty() && d->model.size() <= 32);
  for (const char c : d->model) Check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  Check(Printable(d->title) && Printable(d->match.mfrId) && Printable(d->match.mfrModel));
  Check(!d->pages || (*d->pages >= 1 && *d->pages <= 32));
  Check(d->rails.size() <= static_cast<std::size_t>(d->pages.value_or(1)));
  for (const SensorFormat& format : d->formats) {
    if (format.kind != SensorFormat::Kind::Direct) continue;
    Check(format.direct.m != 0);
    for (const std::uint16_t word : {0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF}) {
      const std::optional<double> value = DecodeSensorWord(format, static_cast<std::uint16_t>(word));
      Check(value.has_value() && std::isfinite(*value));
      // What a word decodes to encodes to a word that decodes to it again.
      if (const std::optional<std::uint16_t> back = EncodeSensorWord(format, *value)) {
        Check(std::fabs(*DecodeSensorWord(format, *back) - *value) <= std::fabs(*value) * 1e-9 + 1e-12);
      }
    }
  }
  // A model's own registers: named as a PMBus register, each its own
  // manufacturer code, read-only, of no screen cell, a block within its width.
  for (std::size_t i = 0; i < d->own.size(); ++i) {
    const OwnRegister& own = d->own[i];
    Check(!own.name.empty() && own.name.size() <= MaxOwnRegisterName && Printable(own.name));
    Check(std::string_view(own.entry.name) == own.name);
    Check(own.code >= 0xD0 && own.code <= 0xFD && own.entry.facts.command == own.code);
    Check(!own.entry.facts.writable && own.entry.column == 0);
    Check(own.form != OwnRegister::Form::Block || (own.length >= 1 && own.length <= MaxOwnBlockLength));
    for (std::size_t j = 0; j < i; ++j) Check(d->own[j].name != own.name && d->own[j].code != own.code);
  }
  return 0;
}
