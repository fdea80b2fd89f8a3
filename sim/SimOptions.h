// Options of the simulated adapter: faults to inject and how it is paced.
//
// They come as text, "opt1,opt2=value,...": the part after "sim:" in a port
// name, or the arguments of the standalone pmbus-adapter-sim program.
// SimHelpText() lists them for --help. Commands and replies are paced as on a
// 57600-baud line unless `fast` (or delay-us) says otherwise; over a kernel I2C
// bus they are instant unless paced, and the options of the simulated supply
// are refused.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registers/VoutFormat.h"

// One character of 10 bits at 57600 baud.
inline constexpr std::chrono::nanoseconds LineCharacterTime{173'611};

// A supply on the simulated bus: its 8-bit write address and its pages (0: no
// PAGE command, one rail).
struct SimSupplyPlace {
  std::uint8_t address = 0xAA;
  int pages = 0;
  bool laxPages = false;                        // lax-page=XX: PAGE keeps any page (SimDevice.h)
  std::uint8_t voutMode = DefaultVoutModeByte;  // vout-mode=XX:MM: the VOUT_MODE it declares (PowerSupply.h)
  std::string_view model = "qps600";            // supply=XX:MODEL: the device it is (sim/SimModels.h)
  bool pecRequired = false;                     // pec=XX: writes without PEC are dropped (SimDevice.h)
  std::uint32_t pecCorruptEvery = 0;            // pec-corrupt=XX:N: every Nth PEC it sends is wrong
  bool refusesQuery = false;                    // no-query=XX: QUERY and COEFFICIENTS refused (PowerSupply.h)
};

// The VOUT_MODE of linear data at exponent -12 (2^-12 V, about 0.24 mV).
inline constexpr std::uint8_t VoutModeLinearMinus12 = 0x14;

// A supply model: fine output voltage steps (linear, exponent -12) and PEC
// required on every write, at `address`; the same as the options
// "supply=XX,vout-mode=XX:14,pec=XX".
constexpr SimSupplyPlace FinePecSupply(std::uint8_t address) {
  SimSupplyPlace place;
  place.address = address;
  place.voutMode = VoutModeLinearMinus12;
  place.pecRequired = true;
  return place;
}

// A condition the simulator raises on a supply at a chosen time: the reading
// goes past the warning limit (between it and the fault limit) or past the
// fault limit, and stays there.
enum class SimCondition { OvWarn, OvFault, UvWarn, UvFault, OcWarn, OcFault, OtWarn, OtFault };
struct SimRaise {
  SimCondition condition = SimCondition::OvWarn;
  std::chrono::nanoseconds after{};     // since the start
  std::optional<std::uint8_t> address;  // none: every supply
};

struct SimOptions {
  std::vector<SimSupplyPlace> supplies;  // supply=XX[:P]; none given: one at AA without pages
  bool noDevice = false;                 // nodevice: nothing answers at the device address
  std::bitset<256> nackCommands;         // nack-cmd=XX: these command bytes are refused
  std::bitset<256> hangCommands;         // hang-cmd=XX: the adapter hangs on these command bytes
  bool nackData = false;                 // nack-data: data bytes of writes are refused
  bool nackReadAddress = false;          // nack-read: the read address after a repeated start is refused
  bool silent = false;                   // silent: the adapter answers nothing
  std::chrono::nanoseconds characterDelay = LineCharacterTime;  // delay-us=N, baud, paced, fast
  bool burst = false;                                   // burst: paced replies go out whole, not a character at a time
  std::chrono::nanoseconds turnaround{};                // turnaround-us=N: time on the bus before a reply starts
  bool garbage = false;                                 // garbage: stray bytes mixed into replies
  bool hostile = false;                                 // hostile: escape sequences in texts and replies
  bool hostileTexts = false;                            // hostile-texts: in the supply's texts only
  bool frozen = false;                                  // frozen: the supply's time stands still
  std::uint32_t seed = 1;                               // seed=N
  std::string logPath;                                  // log=PATH: where received bytes are logged
  std::optional<std::chrono::nanoseconds> unplugAfter;  // unplug-after=SECONDS (pmbus-adapter-sim)
  std::optional<std::chrono::nanoseconds> replugAfter;  // replug-after=SECONDS (pmbus-adapter-sim)
  std::optional<std::uint8_t> muteAddress;              // mute-after=XX:SECONDS: this supply goes quiet
  std::chrono::nanoseconds muteAfter{};                 // that long after the start
  std::vector<SimRaise> raises;                         // raise=KIND:SECONDS[:XX]
};

// What the adapter serves: the simulated supply or a kernel I2C bus.
enum class AdapterBusKind { Sim, I2c };

// Parses an option list; on failure returns nullopt and says why in `error`.
std::optional<SimOptions> ParseSimOptions(std::string_view text, std::string& error,
                                          AdapterBusKind bus = AdapterBusKind::Sim);

// The option text of a simulator port name: "" for "sim", "A,B" for
// "sim:A,B"; nullopt for any other name.
std::optional<std::string_view> SimOptionTextOf(std::string_view portName);

// Why the options in a built-in adapter's port name ("sim:OPTIONS",
// "i2c:DEVICE,OPTIONS") do not parse, naming the option; nullopt for a name
// whose options parse and for any other port name.
std::optional<std::string> PortOptionsError(std::string_view portName);

// The option list, one option per line, for --help.
std::string_view SimHelpText();
