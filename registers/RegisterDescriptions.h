// Every register the tool knows, described once (RegisterEntry): the screen
// shows those with a cell (At) in its table (RegisterTable, in the order of
// their cells), the exporter serves those with a metric, those without a cell
// too, in this table's order, the report charts the readings and limits.
//
// The adapter's own entries (OfAdapter) have no command code. Each
// description is checked at compile time (registers/RegisterTable.cpp): PMBus
// names, labels and metric names unique, labels that fit the screen, limits of
// a reading the table holds, metric names that end in their unit.
#pragma once

#include <array>

#include "registers/Pmbus.h"
#include "registers/RegisterEntry.h"

namespace register_descriptions {

using namespace pmbus;
using enum ChartClass;

// clang-format off
inline constexpr std::array RegisterDescriptions{
    // Readings, in the order the exporter serves their families.
    Describe(READ_VOUT, "READ_VOUT", KIND_VOUT_UNSIGNED, "Read Vout", "V").At(73, 9).Reads(OutputVoltage)
        .Metric("pmbus_output_voltage_volts", "Output voltage (READ_VOUT)"),
    Describe(READ_IOUT, "READ_IOUT", KIND_LINEAR11, "Read Iout", "A").At(73, 11).Reads(Current)
        .Metric("pmbus_output_current_amperes", "Output current (READ_IOUT)"),
    Describe(READ_VIN, "READ_VIN", KIND_LINEAR11, "Read Vin", "Vac").At(73, 14).Reads(InputVoltage)
        .Metric("pmbus_input_voltage_volts", "Input voltage (READ_VIN)"),
    Describe(READ_IIN, "READ_IIN", KIND_LINEAR11, "Read Iin", "A").Reads(Current)
        .Metric("pmbus_input_current_amperes", "Input current (READ_IIN)"),
    Describe(READ_PIN, "READ_PIN", KIND_LINEAR11, "Read Pin", "W").Reads(Power)
        .Metric("pmbus_input_power_watts", "Input power (READ_PIN)"),
    Describe(READ_POUT, "READ_POUT", KIND_LINEAR11, "Read Pout", "W").Reads(Power)
        .Metric("pmbus_output_power_watts", "Output power (READ_POUT)"),
    Describe(READ_TEMPERATURE_1, "READ_TEMPERATURE_1", KIND_LINEAR11, "Read Temperature", "C").At(73, 17)
        .Reads(Temperature)
        .Metric("pmbus_temperature_celsius", "Temperature by sensor (READ_TEMPERATURE_n)", "sensor", "1"),
    Describe(READ_FAN_SPEED_1, "READ_FAN_SPEED_1", KIND_LINEAR11, "Read Fan Speed 1", "RPM").At(73, 18).Reads(Fan)
        .Metric("pmbus_fan_speed_rpm", "Fan speed by fan (READ_FAN_SPEED_n)", "fan", "1"),
    Describe(READ_FAN_SPEED_2, "READ_FAN_SPEED_2", KIND_LINEAR11, "Read Fan Speed 2", "RPM").At(73, 19).Reads(Fan)
        .Metric("pmbus_fan_speed_rpm", "Fan speed by fan (READ_FAN_SPEED_n)", "fan", "2"),
    Describe(READ_VCAP, "READ_VCAP", KIND_LINEAR11, "Read Vcap", "V").At(73, 15).Reads(DcVoltage)
        .Metric("pmbus_holdup_capacitor_voltage_volts", "Hold-up capacitor voltage (READ_VCAP)"),
    Describe(MFR_READ_ISHARE, "MFR_READ_ISHARE", KIND_LINEAR11, "Read IShare", "A").At(73, 12).Reads(Current)
        .Metric("pmbus_current_share_amperes", "Current share bus reading (MFR_READ_ISHARE)"),
    // An offset of about 0 V: on the output voltage's chart it would squash the scale.
    Describe(MFR_READ_VOUT_BUTTON_ADJ, "MFR_READ_VOUT_BUTTON_ADJ", KIND_VOUT_SIGNED, "Read Vout Button Adj.", "V")
        .At(73, 10).Reads(None)
        .Metric("pmbus_output_voltage_adjustment_volts", "Output voltage adjustment by the front button"),

    // Settings and limits the exporter serves.
    Describe(VOUT_COMMAND, "VOUT_COMMAND", Writable(KIND_VOUT_UNSIGNED), "Vout Command", "V").At(37, 2)
        .Metric("pmbus_vout_command_volts", "Output voltage setting (VOUT_COMMAND)"),
    Describe(VOUT_TRIM, "VOUT_TRIM", Writable(KIND_VOUT_SIGNED), "Vout Trim", "V").At(37, 3)
        .Metric("pmbus_vout_trim_volts", "Output voltage trim (VOUT_TRIM)"),
    Describe(VOUT_MAX, "VOUT_MAX", Writable(KIND_VOUT_UNSIGNED), "Vout Max", "V").At(37, 4)
        .Metric("pmbus_vout_max_volts", "Highest output voltage setting accepted (VOUT_MAX)"),
    Describe(VOUT_MARGIN_HIGH, "VOUT_MARGIN_HIGH", Writable(KIND_VOUT_UNSIGNED), "Vout Margin High", "V").At(37, 5)
        .Metric("pmbus_vout_margin_high_volts", "Output voltage when margined high (VOUT_MARGIN_HIGH)"),
    Describe(VOUT_MARGIN_LOW, "VOUT_MARGIN_LOW", Writable(KIND_VOUT_UNSIGNED), "Vout Margin Low", "V").At(37, 6)
        .Metric("pmbus_vout_margin_low_volts", "Output voltage when margined low (VOUT_MARGIN_LOW)"),
    Describe(VOUT_TRANSITION_RATE, "VOUT_TRANSITION_RATE", Writable(KIND_LINEAR11), "Vout Transition Rate", "V/ms")
        .At(37, 7)
        .Metric("pmbus_vout_transition_rate_volts_per_second",
                "Output voltage slew rate on a change of setting (VOUT_TRANSITION_RATE)"),
    Describe(VOUT_OV_WARN_LIMIT, "VOUT_OV_WARN_LIMIT", Writable(KIND_VOUT_UNSIGNED), "Vout OV Warn Limit", "V")
        .At(37, 9).Limits(READ_VOUT, LimitLevel::Warning, OutputVoltage)
        .Metric("pmbus_vout_ov_warn_limit_volts", "Output overvoltage warning limit (VOUT_OV_WARN_LIMIT)"),
    Describe(VOUT_UV_FAULT_LIMIT, "VOUT_UV_FAULT_LIMIT", Writable(KIND_VOUT_UNSIGNED), "Vout UV Fault Limit", "V")
        .At(37, 11).Limits(READ_VOUT, LimitLevel::Fault, OutputVoltage)
        .Metric("pmbus_vout_uv_fault_limit_volts", "Output undervoltage fault limit (VOUT_UV_FAULT_LIMIT)"),
    Describe(VOUT_UV_WARN_LIMIT, "VOUT_UV_WARN_LIMIT", Writable(KIND_VOUT_UNSIGNED), "Vout UV Warn Limit", "V")
        .At(37, 12).Limits(READ_VOUT, LimitLevel::Warning, OutputVoltage)
        .Metric("pmbus_vout_uv_warn_limit_volts", "Output undervoltage warning limit (VOUT_UV_WARN_LIMIT)"),
    Describe(IOUT_OC_FAULT_LIMIT, "IOUT_OC_FAULT_LIMIT", Writable(KIND_LINEAR11), "Iout OC Fault Limit", "A")
        .At(37, 15).Limits(READ_IOUT, LimitLevel::Fault, Current)
        .Metric("pmbus_iout_oc_fault_limit_amperes", "Output overcurrent fault limit (IOUT_OC_FAULT_LIMIT)"),
    Describe(IOUT_OC_WARN_LIMIT, "IOUT_OC_WARN_LIMIT", Writable(KIND_LINEAR11), "Iout OC Warn Limit", "A")
        .At(37, 16).Limits(READ_IOUT, LimitLevel::Warning, Current)
        .Metric("pmbus_iout_oc_warn_limit_amperes", "Output overcurrent warning limit (IOUT_OC_WARN_LIMIT)"),
    Describe(OT_FAULT_LIMIT, "OT_FAULT_LIMIT", Writable(KIND_LINEAR11), "OT Fault Limit", "C")
        .At(37, 19).Limits(READ_TEMPERATURE_1, LimitLevel::Fault, Temperature)
        .Metric("pmbus_ot_fault_limit_celsius", "Overtemperature fault limit (OT_FAULT_LIMIT)"),
    Describe(OT_WARN_LIMIT, "OT_WARN_LIMIT", Writable(KIND_LINEAR11), "OT Warn Limit", "C")
        .At(37, 20).Limits(READ_TEMPERATURE_1, LimitLevel::Warning, Temperature)
        .Metric("pmbus_ot_warn_limit_celsius", "Overtemperature warning limit (OT_WARN_LIMIT)"),
    // Off the temperature chart: they would squash its scale.
    Describe(UT_FAULT_LIMIT, "UT_FAULT_LIMIT", Writable(KIND_LINEAR11), "UT Fault Limit", "C")
        .At(37, 23).Limits(READ_TEMPERATURE_1, LimitLevel::Fault)
        .Metric("pmbus_ut_fault_limit_celsius", "Undertemperature fault limit (UT_FAULT_LIMIT)"),
    Describe(UT_WARN_LIMIT, "UT_WARN_LIMIT", Writable(KIND_LINEAR11), "UT Warn Limit", "C")
        .At(37, 24).Limits(READ_TEMPERATURE_1, LimitLevel::Warning)
        .Metric("pmbus_ut_warn_limit_celsius", "Undertemperature warning limit (UT_WARN_LIMIT)"),
    Describe(TON_DELAY, "TON_DELAY", Writable(KIND_LINEAR11), "Ton Delay", "ms").At(1, 21)
        .Metric("pmbus_ton_delay_seconds", "Delay from turn-on to the output rising (TON_DELAY)"),
    Describe(TON_RISE, "TON_RISE", Writable(KIND_LINEAR11), "Ton Rise", "ms").At(1, 22)
        .Metric("pmbus_ton_rise_seconds", "Output rise time at turn-on (TON_RISE)"),
    Describe(TOFF_DELAY, "TOFF_DELAY", Writable(KIND_LINEAR11), "Toff Delay", "ms").At(1, 23)
        .Metric("pmbus_toff_delay_seconds", "Delay from turn-off to the output falling (TOFF_DELAY)"),
    Describe(POWER_GOOD_ON, "POWER_GOOD_ON", Writable(KIND_VOUT_UNSIGNED), "Power Good On", "V").At(1, 29)
        .Metric("pmbus_power_good_on_volts", "Output voltage at which POWER_GOOD asserts (POWER_GOOD_ON)"),
    Describe(POWER_GOOD_OFF, "POWER_GOOD_OFF", Writable(KIND_VOUT_UNSIGNED), "Power Good Off", "V").At(1, 30)
        .Metric("pmbus_power_good_off_volts", "Output voltage at which POWER_GOOD negates (POWER_GOOD_OFF)"),
    Describe(MFR_OVP_SETTING, "MFR_OVP_SETTING", Writable(KIND_VOUT_UNSIGNED), "OVP Setting", "V").At(1, 32)
        .Limits(READ_VOUT, LimitLevel::Fault, OutputVoltage)
        .Metric("pmbus_mfr_ovp_setting_volts", "Output overvoltage protection setting (MFR_OVP_SETTING)"),
    Describe(MFR_MIN_FAN_SPEED, "MFR_MIN_FAN_SPEED", Writable(KIND_LINEAR11), "Min Fan Speed RPM", "RPM").At(1, 27)
        .Metric("pmbus_mfr_min_fan_speed_rpm", "Lowest fan speed setting (MFR_MIN_FAN_SPEED)"),
    Describe(MFR_MODEL_VOLTAGE, "MFR_MODEL_VOLTAGE", KIND_BYTE_DECIMAL, "Model", "V").At(1, 3)
        .Metric("pmbus_mfr_model_voltage_volts", "Rated output voltage of the model (MFR_MODEL_VOLTAGE)"),
    Describe(OPERATION, "OPERATION", Writable(KIND_BYTE_HEX), "Operation", "Hex").At(1, 18)
        .Metric("pmbus_operation", "OPERATION register, raw byte"),
    Describe(STATUS_WORD, "STATUS_WORD", KIND_WORD_HEX, "Status Word", "Hex").At(73, 22)
        .Metric("pmbus_status_word", "STATUS_WORD register, raw word"),

    // The other status registers, in the order the exporter serves their bits.
    Describe(STATUS_BYTE, "STATUS_BYTE", KIND_BYTE_HEX, "Status Byte", "Hex").At(73, 21),
    Describe(STATUS_VOUT, "STATUS_VOUT", KIND_BYTE_HEX, "Status Vout", "Hex").At(73, 23),
    Describe(STATUS_IOUT, "STATUS_IOUT", KIND_BYTE_HEX, "Status Iout", "Hex").At(73, 24),
    Describe(STATUS_INPUT, "STATUS_INPUT", KIND_BYTE_HEX, "Status Input", "Hex").At(73, 25),
    Describe(STATUS_TEMPERATURE, "STATUS_TEMPERATURE", KIND_BYTE_HEX, "Status Temperature", "Hex").At(73, 26),
    Describe(STATUS_CML, "STATUS_CML", KIND_BYTE_HEX, "Status CML", "Hex").At(73, 27),
    Describe(STATUS_FANS_1_2, "STATUS_FANS_1_2", KIND_BYTE_HEX, "Status Fans 1 2", "Hex").At(73, 28),

    // The identification texts, in the order of pmbus_device_info's labels.
    Describe(MFR_ID, "MFR_ID", Block(16), "MFR ID", "Txt").At(1, 7).Info("mfr_id"),
    Describe(MFR_MODEL, "MFR_MODEL", Block(20), "MFR Model", "Txt").At(1, 9).Info("mfr_model"),
    Describe(MFR_REVISION, "MFR_REVISION", Block(6), "MFR Revision", "Txt").At(1, 10).Info("mfr_revision"),
    Describe(MFR_PART_NUMBER, "MFR_PART_NUMBER", Block(16), "Part Number", "Txt").At(1, 8).Info("part_number"),
    Describe(MFR_SERIAL, "MFR_SERIAL", Block(10), "MFR Serial", "Txt").At(1, 13).Info("mfr_serial"),
    Describe(MFR_DATE, "MFR_DATE", Block(6), "MFR Date", "Txt").At(1, 12).Info("mfr_date"),
    Describe(MFR_LOCATION, "MFR_LOCATION", Block(16), "MFR Location", "Txt").At(1, 11).Info("mfr_location"),
    Describe(MFR_SOFTWARE_VERSION, "MFR_SOFTWARE_VERSION", Block(5), "Software Version", "Txt").At(1, 2)
        .Info("software_version"),

    // The rest of the screen.
    Describe(VOUT_MODE, "VOUT_MODE", KIND_BYTE_HEX, "Vout Mode", "Hex").At(1, 4),
    Describe(PMBUS_REVISION, "PMBUS_REVISION", KIND_BYTE_HEX, "PMBus Revision", "Hex").At(1, 6),
    Describe(ON_OFF_CONFIG, "ON_OFF_CONFIG", Writable(KIND_BYTE_HEX), "On Off Config", "Hex").At(1, 19),
    Describe(MFR_MISC_CONFIG, "MFR_MISC_CONFIG", Writable(KIND_BYTE_HEX), "Misc Config", "Hex").At(1, 25),
    Describe(VOUT_UV_FAULT_RESPONSE, "VOUT_UV_FAULT_RESPONSE", Writable(KIND_BYTE_HEX), "Vout UV Flt Response", "Hex")
        .At(37, 13),
    Describe(IOUT_OC_FAULT_RESPONSE, "IOUT_OC_FAULT_RESPONSE", Writable(KIND_BYTE_HEX), "Iout OC Flt Response", "Hex")
        .At(37, 17),
    Describe(OT_FAULT_RESPONSE, "OT_FAULT_RESPONSE", Writable(KIND_BYTE_HEX), "OT Fault Response", "Hex").At(37, 21),
    Describe(UT_FAULT_RESPONSE, "UT_FAULT_RESPONSE", Writable(KIND_BYTE_HEX), "UT Fault Response", "Hex").At(37, 25),
    Describe(RESTORE_DEFAULT_ALL, "RESTORE_DEFAULT_ALL", Writable(KIND_SEND_BYTE), "Restore Default All", "")
        .At(37, 27),
    Describe(STORE_USER_ALL, "STORE_USER_ALL", Writable(KIND_SEND_BYTE), "Store User All", "").At(37, 28),
    Describe(RESTORE_USER_ALL, "RESTORE_USER_ALL", Writable(KIND_SEND_BYTE), "Restore User All", "").At(37, 29),
    Describe(CLEAR_FAULTS, "CLEAR_FAULTS", Writable(KIND_SEND_BYTE), "Clear Faults", "").At(73, 4),
    OfAdapter(KIND_ALERT_SIGNAL, "SMBALERT signal", "").At(73, 2),
    OfAdapter(Writable(KIND_ALERT_RESPONSE), "Alert Response Add.", "Hex").At(73, 3),
    OfAdapter(Writable(KIND_DEVICE_ADDRESS), "Device Address", "Hex").At(73, 33),

    // Off the screen: what --scan probes with, and a limit whose chart the
    // report knows (report::ChartOf).
    Describe(CAPABILITY, "CAPABILITY", KIND_BYTE_HEX, "Capability", "Hex"),
    Describe(VIN_UV_FAULT_LIMIT, "VIN_UV_FAULT_LIMIT", Writable(KIND_LINEAR11), "Vin UV Fault Limit", "Vac")
        .Limits(READ_VIN, LimitLevel::Fault, InputVoltage),
};
// clang-format on

}  // namespace register_descriptions

using register_descriptions::RegisterDescriptions;
