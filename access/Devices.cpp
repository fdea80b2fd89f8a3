#include "access/Devices.h"

#include <algorithm>
#include <string>

#include "access/Polling.h"
#include "access/Query.h"
#include "registers/Pmbus.h"

namespace {

using DeviceChoice = Monitor::DeviceChoice;

// IC_DEVICE_ID is read for identification alone: it has no place in the
// register table.
constexpr RegisterEntry IcDeviceIdEntry =
    Describe(pmbus::IC_DEVICE_ID, "IC_DEVICE_ID", Block(16), "IC Device ID", "Txt");

// What identification read of a device: its texts, and whether it answered.
struct Identity {
  std::string mfrId;
  std::string mfrModel;
  std::string icDeviceId;  // hexadecimal digits of its bytes
  bool answered = true;
};

std::string HexDigits(std::string_view bytes) {
  constexpr std::string_view Digits = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += Digits[byte >> 4];
    hex += Digits[byte & 0x0F];
  }
  return hex;
}

// One identification text; empty when refused. A device that did not
// acknowledge its address, or a reply that was lost, leaves it unanswered.
std::string ReadIdentityText(Monitor& monitor, const RegisterEntry& entry, Identity& identity) {
  const Reading reading = PollEntry(monitor, entry);
  if (reading.kind == Reading::Kind::Blank || reading.trouble != LinkTrouble::None ||
      (reading.kind == Reading::Kind::Failed && reading.failure == ReadFailure::Address)) {
    identity.answered = false;
  }
  return reading.kind == Reading::Kind::Text ? reading.text : std::string();
}

Identity ReadIdentity(Monitor& monitor, bool mfr, bool icDeviceId) {
  Identity identity;
  if (mfr) {
    if (const RegisterEntry* id = DescriptionOf(pmbus::MFR_ID))
      identity.mfrId = ReadIdentityText(monitor, *id, identity);
    if (const RegisterEntry* model = DescriptionOf(pmbus::MFR_MODEL); model != nullptr && identity.answered) {
      identity.mfrModel = ReadIdentityText(monitor, *model, identity);
    }
  }
  if (icDeviceId && identity.answered) {
    identity.icDeviceId = HexDigits(ReadIdentityText(monitor, IcDeviceIdEntry, identity));
  }
  return identity;
}

// Whether `identity` is the description's device, and which texts said so.
bool Matches(const DeviceDescription& description, const Identity& identity, std::string& why) {
  if (!description.HasMatch()) return false;
  const DeviceDescription::Match& match = description.match;
  std::string said;
  const auto check = [&](const std::string& wanted, const std::string& text, std::string_view name) {
    if (wanted.empty()) return true;
    if (!TextMatches(wanted, text)) return false;
    said += said.empty() ? "" : " and ";
    said += name;
    return true;
  };
  if (!check(match.mfrId, identity.mfrId, "MFR_ID") || !check(match.mfrModel, identity.mfrModel, "MFR_MODEL") ||
      !check(match.icDeviceId, identity.icDeviceId, "IC_DEVICE_ID")) {
    return false;
  }
  why = said;
  return true;
}

DeviceChoice Choose(Monitor& monitor) {
  DeviceChoice choice{monitor.DeviceAddress, &BuiltInDescription(), "default", false, nullptr, {}};
  if (!monitor.ModelAsked.empty()) {
    if (const DeviceDescription* named = DescriptionNamed(monitor, monitor.ModelAsked)) {
      choice.description = named;
      choice.why = "--model";
    }
    return choice;
  }
  if (!monitor.Catalogue) return choice;
  const auto& catalogue = *monitor.Catalogue;
  const bool mfr = std::any_of(catalogue.begin(), catalogue.end(), [](const DeviceDescription& d) {
    return !d.match.mfrId.empty() || !d.match.mfrModel.empty();
  });
  const bool icDeviceId = std::any_of(catalogue.begin(), catalogue.end(),
                                      [](const DeviceDescription& d) { return !d.match.icDeviceId.empty(); });
  if (!mfr && !icDeviceId) return choice;
  const Identity identity = ReadIdentity(monitor, mfr, icDeviceId);
  if (!identity.answered) {
    choice.why = "default: the device did not answer";
    choice.tentative = true;
    return choice;
  }
  for (const DeviceDescription& description : catalogue) {
    std::string why;
    if (Matches(description, identity, why)) {
      choice.description = &description;
      choice.why = why;
      return choice;
    }
  }
  choice.why = "default: no description matches";
  return choice;
}

template <typename M>
auto* Known(M& monitor, std::uint8_t address) {
  const auto found = std::find_if(monitor.DevicesKnown.begin(), monitor.DevicesKnown.end(),
                                  [&](const DeviceChoice& known) { return known.address == address; });
  return found == monitor.DevicesKnown.end() ? nullptr : &*found;
}

}  // namespace

const DeviceDescription& BuiltInDescription() {
  static const DeviceDescription builtIn = [] {
    DeviceDescription description;
    description.model = std::string(BuiltInModel);
    description.title = "Quorvane QPS600-12 600 W supply (the built-in simulated supply)";
    description.acInput = true;
    description.dumpsScreenOnly = true;
    return description;
  }();
  return builtIn;
}

const DeviceDescription* DescriptionNamed(const Monitor& monitor, std::string_view model) {
  if (monitor.Catalogue) {
    if (const DeviceDescription* found = FindModel(*monitor.Catalogue, model)) return found;
  }
  return model == BuiltInModel ? &BuiltInDescription() : nullptr;
}

const Monitor::DeviceChoice* ChosenDescription(const Monitor& monitor, std::uint8_t address) {
  return Known(monitor, address);
}

const Monitor::DeviceChoice& DescriptionInForce(Monitor& monitor) {
  const std::uint8_t address = monitor.DeviceAddress;
  if (DeviceChoice* known = Known(monitor, address)) return *known;
  // Taken for the built-in supply while its identification is read, so that
  // the reads themselves find a choice.
  monitor.DevicesKnown.push_back({address, &BuiltInDescription(), "default", true, nullptr, {}});
  DeviceChoice choice = Choose(monitor);
  DeviceChoice* known = Known(monitor, address);
  *known = choice;
  // Asked with the choice in force (its PEC), then completed.
  if (AsksDevice(monitor, choice)) {
    CompleteFromDevice(monitor, choice);
    known = Known(monitor, address);
    *known = std::move(choice);
  }
  return *known;
}

void ForgetTentativeChoices(Monitor& monitor) {
  std::erase_if(monitor.DevicesKnown, [](const DeviceChoice& known) { return known.tentative; });
}

DeviceCoding CodingInForce(Monitor& monitor) {
  DeviceCoding coding(VoutModeInForce(monitor));
  coding.formats = DescriptionInForce(monitor).description->formats;
  return coding;
}

SensorFormat SensorFormatInForce(Monitor& monitor, const RegisterEntry& entry) {
  const SensorClass sensor = SensorClassOf(entry);
  if (sensor == SensorClass::None || sensor == SensorClass::VoltageOut) return {};
  return DescriptionInForce(monitor).description->FormatOf(sensor);
}
