// A simulated 12 V / 50 A PMBus power supply, by default at address 0xAA.
// The rail it regulates is a setting: a 5 V / 10 A rail has its output,
// load, limits and margins scaled from the 12 V / 30 A ones.
//
// Bus side: a plain SMBus target. The adapter addresses it (Start), writes
// bytes that it acknowledges or refuses (Write), reads bytes (Read) and ends
// the transaction (Stop commits a complete write; Abort drops it). The first
// byte written is the command code, the rest its data. Unknown commands, data
// for read-only commands and data beyond a command's size are refused and set
// the CML status bits; a refused or incomplete write changes nothing. A read
// beyond what a command holds gives 0xFF, as does a command that was refused.
//
// Plant side: it lives in simulated time, advanced only by Advance(), so every
// run is reproducible for a seed. The output follows OPERATION (on, off,
// margins), ON_OFF_CONFIG, VOUT_COMMAND, VOUT_TRIM and VOUT_MAX with the turn-on
// delay and rise, the turn-off delay and the transition rate; load current,
// input voltage and temperature drift; the fans follow the temperature and never
// run below the minimum fan speed (a stalled fan reads 0).
//
// Status: conditions measured against the warning and fault limits latch their
// bits until CLEAR_FAULTS; a condition still present latches again at the next
// evaluation, which runs every simulated millisecond and after every write. A newly
// latched bit (not masked with SMBALERT_MASK) asserts SMBALERT; the alert
// response read and CLEAR_FAULTS release it. A fault whose response byte asks
// for a shut-down turns the output off: latched until OPERATION turns it off,
// or (response bits 11 for voltage and temperature) while the fault lasts.
//
// Settings (every writable command) exist three times: operating values, the
// user store and the default store, handled by STORE/RESTORE_USER_ALL and
// STORE/RESTORE_DEFAULT_ALL. Both stores start with the factory values.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "registers/VoutFormat.h"
#include "sim/SimModels.h"
#include "sim/SimOptions.h"

class PowerSupply {
 public:
  static constexpr std::uint8_t DefaultAddress = 0xAA;
  static constexpr std::size_t MaxBlock = 32;

  using Rail = SupplyRail;

  // `hostileTexts` fills the identification texts with terminal escape
  // sequences, C1 codes and broken UTF-8. `voutMode` is the VOUT_MODE byte it
  // declares; it keeps and answers every VOUT-class register in that mode.
  // `model` dresses it as another device (sim/SimModels.h): its texts, its
  // input, the words of each class of sensor in that model's format, and the
  // commands it lacks refused.
  explicit PowerSupply(std::uint32_t seed = 1, bool hostileTexts = false, std::uint8_t address = DefaultAddress,
                       Rail rail = {}, std::uint8_t voutMode = DefaultVoutModeByte,
                       const SimModel& model = BuiltInSimModel());

  std::uint8_t Address() const { return address_; }

  // Bus side, driven by the adapter.
  void Start(bool read);
  bool Write(std::uint8_t byte);
  std::uint8_t Read();
  void Stop();
  void Abort();
  bool AlertAsserted() const { return alert_; }
  // The alert response read: the device's address while it asserts SMBALERT,
  // which releases the line.
  std::optional<std::uint8_t> AnswerAlertResponse();

  void Advance(std::chrono::nanoseconds elapsed);

  // What a read of `command` gives now, without side effects: the data bytes,
  // low byte first; for block commands the count first.
  std::vector<std::uint8_t> Peek(std::uint8_t command) const;

  // A data byte the device refused (a page it does not have): the CML
  // status says so, as for any refused write.
  void NoteInvalidData();
  // A write whose PEC was wrong or missing (where PEC is required): the
  // CML status's PEC-failed bit.
  void NotePecFailed();

  // For the device's PEC (SimDevice): whether what was written so far is a
  // whole write of its command, so that one byte more is its PEC; whether a
  // read still has bytes of its answer to give; and whether the command had
  // an answer at all (a refused one has none, and sends no PEC).
  bool WriteComplete() const;
  bool Answering() const { return responseIndex_ < response_.size(); }
  bool Answered() const { return !response_.empty(); }
  // CAPABILITY says the supply supports PEC (set where PEC is required).
  void AnnouncePec() { announcesPec_ = true; }
  // QUERY and COEFFICIENTS refused at their command code, as by a device
  // that lacks them (STATUS_CML's invalid-command bit).
  void RefuseQuery() { refusesQuery_ = true; }

  // The surroundings, for tests: a held value stops drifting.
  void HoldTemperature(std::optional<double> celsius);
  void HoldOutputCurrent(std::optional<double> amps);
  void HoldInputVoltage(std::optional<double> volts);
  void SetFanStalled(int fan, bool stalled);  // fan 1 or 2
  void SetButtonAdjust(double volts);         // the front-panel trim, read with 0xD2
  // The reading of `condition` goes past its limit, by the limits in force
  // now, and stays there: a warning halfway to the fault limit, a fault a
  // little beyond it. The output voltage is held there while it regulates.
  void Raise(SimCondition condition);

  double OutputVoltage() const { return vout_; }
  double OutputCurrent() const { return iout_; }
  double Temperature() const { return temperature_; }
  double FanSpeed(int fan) const;
  bool OutputOn() const { return phase_ == Phase::Rising || phase_ == Phase::Regulating; }
  // Watts out (READ_POUT), and in (READ_PIN): the output, the losses and the idle draw.
  double OutputPower() const;
  double InputPower() const;

 private:
  using Settings = std::map<std::uint8_t, std::vector<std::uint8_t>>;
  enum class Phase { Off, TurnOnDelay, Rising, Regulating, TurnOffDelay };

  bool Accepts(std::size_t index, std::uint8_t byte) const;
  void Commit();
  void Execute(std::uint8_t command);
  std::vector<std::uint8_t> Respond() const;

  std::uint8_t Byte(std::uint8_t command) const;
  std::uint16_t Word(std::uint8_t command) const;
  double Volts(std::uint8_t command) const;   // VOUT format, unsigned
  double Linear(std::uint8_t command) const;  // LINEAR11, or the model's format for a class of sensor
  std::uint16_t ClassWord(std::uint8_t command, double value) const;
  bool CommandedOn() const;
  double TargetVoltage() const;

  void StepOutput(double ms);
  void StepThermal(double ms);
  void Tick();
  void Evaluate();
  void Latch(std::uint8_t& status, std::uint8_t statusCommand, std::uint8_t bits);
  std::uint8_t StatusByte() const;
  std::uint16_t StatusWord() const;
  double Noise(double amplitude);

  std::uint8_t address_;
  const SimModel* model_;
  Rail rail_;
  VoutMode voutMode_;
  Settings working_, userStore_, defaultStore_;
  std::vector<std::uint8_t> softwareVersion_, partNumber_;

  // The transaction in progress.
  bool writing_ = false;
  bool refused_ = false;
  std::vector<std::uint8_t> written_;
  std::vector<std::uint8_t> response_;
  std::size_t responseIndex_ = 0;

  // The plant.
  std::mt19937 rng_;
  Phase phase_ = Phase::Regulating;
  double phaseTimerMs_ = 0;
  double vout_ = 12.0;
  double iout_ = 30.0;
  double loadSiemens_ = 2.5;
  double temperature_ = 43.5;
  double vin_ = 230.0;
  double vcap_ = 390.0;
  std::array<double, 2> fans_{6470.0, 6276.0};
  std::array<bool, 2> fanStalled_{false, false};
  std::optional<double> heldTemperature_, heldCurrent_, heldVin_, heldVout_;
  double buttonAdjust_ = 0;
  // The highest readings since the start (the models' own peak registers).
  double peakIout_ = 0, peakVin_ = 0, peakVout_ = 0, peakTemperature_ = -273.0;
  std::chrono::nanoseconds untilTick_{};
  bool latchedOff_ = false;     // a shut-down fault; cleared by turning the output off
  bool faultDisabled_ = false;  // a fault whose response disables the output while present
  bool inputLow_ = false;
  bool powerGood_ = true;

  // Latched status registers and the SMBALERT line.
  std::uint8_t statusVout_ = 0, statusIout_ = 0, statusInput_ = 0;
  std::uint8_t statusTemperature_ = 0, statusCml_ = 0, statusFans_ = 0;
  std::map<std::uint8_t, std::uint8_t> alertMasks_;
  bool alert_ = false;
  bool announcesPec_ = false;
  bool refusesQuery_ = false;
};
