#!/usr/bin/env python3
"""Rig c: the tool's decoding against the Linux kernel's own PMBus drivers.

Boots rig c (rig.sh: the AST2600 EVB under QEMU with every PMBus model QEMU
has on bus 3) with the models' readings set over QMP before the guest runs.
In the guest (kernel_guest.sh) each device is read twice: through the
kernel's hwmon driver bound to it, and with pmbusmon --dump --format json
--page all --model NAME after the driver is unbound; before that, limits are
set to the ends of their ranges with i2cset. Here every
kernel reading with a register of the tool's table behind it is paired with
the tool's value of that register and page, the kernel's units (mV, mA, uW,
m°C, rpm) converted, and the two must agree within one step of the device's
format for that register (plus the kernel's own resolution).

Prints the table (device, register, kernel, pmbusmon, agree) and writes it as
Markdown to build-qemu/kernel-rig.md; exit status 1 when a pair disagrees, a
driver did not bind, a dump failed or a pair the plan expects is missing.

Usage: tests/qemu/kernel_rig.py [--pmbusmon PATH] [--only NAME,...] [--without-models] [--keep] [--verbose]
  --pmbusmon PATH   the static armhf pmbusmon (default build-static-armhf/pmbusmon)
  --only NAME,...   only the devices of the plan whose names start so
  --without-models  the tool's defaults instead of the devices' descriptions
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

# The tool's registers a kernel attribute can stand for: command -> (name, class).
REGISTERS = {
    0x88: ("READ_VIN", "voltage_in"),
    0x89: ("READ_IIN", "current_in"),
    0x8B: ("READ_VOUT", "voltage_out"),
    0x8C: ("READ_IOUT", "current_out"),
    0x8D: ("READ_TEMPERATURE_1", "temperature"),
    0x90: ("READ_FAN_SPEED_1", "fan"),
    0x96: ("READ_POUT", "power"),
    0x97: ("READ_PIN", "power"),
    0x42: ("VOUT_OV_WARN_LIMIT", "voltage_out"),
    0x43: ("VOUT_UV_WARN_LIMIT", "voltage_out"),
    0x44: ("VOUT_UV_FAULT_LIMIT", "voltage_out"),
    0x46: ("IOUT_OC_FAULT_LIMIT", "current_out"),
    0x4A: ("IOUT_OC_WARN_LIMIT", "current_out"),
    0x4F: ("OT_FAULT_LIMIT", "temperature"),
    0x51: ("OT_WARN_LIMIT", "temperature"),
    0x52: ("UT_WARN_LIMIT", "temperature"),
    0x53: ("UT_FAULT_LIMIT", "temperature"),
    0x59: ("VIN_UV_FAULT_LIMIT", "voltage_in"),
}
NAMES = {name: code for code, (name, _) in REGISTERS.items()}
# Registers with no place on the screen: --dump reads them for a model whose
# description does not say "dump": "screen" (the built-in supply's, which a
# device read without a description is taken for).
OFF_DUMP = {"READ_IIN", "READ_PIN", "READ_POUT", "VIN_UV_FAULT_LIMIT"}


def dumps_screen_only(description):
    return not description or description.get("dump") == "screen"

# pmbus_core's labels and attribute suffixes -> the register behind them.
# Suffixes with no register in the tool's table (vin _min/_max/_crit, vout
# _crit, ...) are left out: those readings have nothing to be compared with.
LABELLED = {
    "vin": {"input": "READ_VIN", "lcrit": "VIN_UV_FAULT_LIMIT"},
    "vout": {"input": "READ_VOUT", "max": "VOUT_OV_WARN_LIMIT", "min": "VOUT_UV_WARN_LIMIT",
             "lcrit": "VOUT_UV_FAULT_LIMIT"},
    "iin": {"input": "READ_IIN"},
    "iout": {"input": "READ_IOUT", "max": "IOUT_OC_WARN_LIMIT", "crit": "IOUT_OC_FAULT_LIMIT"},
    "pin": {"input": "READ_PIN"},
    "pout": {"input": "READ_POUT"},
}
TEMP = {"input": "READ_TEMPERATURE_1", "max": "OT_WARN_LIMIT", "crit": "OT_FAULT_LIMIT",
        "min": "UT_WARN_LIMIT", "lcrit": "UT_FAULT_LIMIT"}
FAN = {"input": "READ_FAN_SPEED_1"}
# hwmon units -> the tool's: mV, mA, m°C -> V, A, °C; uW -> W; rpm.
SCALE = {"in": 1e-3, "curr": 1e-3, "temp": 1e-3, "power": 1e-6, "fan": 1.0}

# PMBus command codes used by the plan.
PAGE, VOUT_MODE, FAN_COMMAND_1, MFR_CHANNEL_CONFIG = 0x00, 0x20, 0x3B, 0xE4


def direct(value, m, b, r):
    """The direct-format word of a value (Y = (mX + b) * 10^R), two's complement."""
    return round((m * value + b) * 10 ** r) & 0xFFFF


def linear11(value, exponent):
    mantissa = round(value / 2 ** exponent)
    assert -1024 <= mantissa <= 1023, (value, exponent)
    return ((exponent & 0x1F) << 11) | (mantissa & 0x7FF)


class Device:
    """One model instance: its QEMU model and address, the kernel driver bound to
    it and the formats that driver decodes each class of register in (the
    driver's info->format, m, b and R: ("direct", m, b, R), "linear"; VOUT
    follows VOUT_MODE when not direct), the tool's model (None: the tool's
    defaults, for the generic driver), its readings set over QMP, the i2cset
    writes before it is read (limits at the ends of their range, VOUT_MODE,
    channel set-up), and the pages of its temperature and fan sensors in the
    kernel's numbering (temp1, temp2, ... fan1, ...), and limits pmbusmon
    writes for the kernel to read."""

    def __init__(self, name, qemu_model, addr, driver, kernel_formats, model, qom=None, setup=(),
                 temp_pages=(0,), fan_pages=(), writes=()):
        self.name, self.qemu_model, self.addr, self.driver, self.model = name, qemu_model, addr, driver, model
        self.kernel_formats = kernel_formats
        self.qom = qom or {}
        self.setup = list(setup)
        # (page, PMBus name, value) that pmbusmon --set writes after the
        # device is read; the kernel then reads them back.
        self.writes = list(writes)
        self.temp_pages = list(temp_pages)
        self.fan_pages = list(fan_pages)

    @property
    def qom_id(self):
        return f"{self.qemu_model}_{self.addr:02x}"


def words(page, **registers):
    """i2cset word writes on a page: words(1, VOUT_OV_WARN_LIMIT=0x7FFF)."""
    return [("w", page, NAMES[name], value) for name, value in registers.items()]


# isl68137's raa_dmpvr2 coefficients, for readable plan values.
ISL = {"vin": (1, 0, 2), "vout": (1, 0, 3), "iin": (1, 0, 2), "iout": (1, 0, 1), "p": (1, 0, 0), "t": (1, 0, 0)}
HV = {"vin": (1, 0, 1), "vout": (2, 0, 2), "iin": (2, 0, 2), "iout": (1, 0, 1), "p": (2, 0, -1), "t": (1, 0, 0)}


def direct_formats(c):
    return {"voltage_in": ("direct",) + c["vin"], "voltage_out": ("direct",) + c["vout"],
            "current_in": ("direct",) + c["iin"], "current_out": ("direct",) + c["iout"],
            "power": ("direct",) + c["p"], "temperature": ("direct",) + c["t"]}


# What each kernel driver decodes with, from drivers/hwmon/pmbus/*.c of the
# kernel the rig runs: isl68137 (raa_dmpvr2_2rail and raa_dmpvr2_hv),
# adm1275 (adm1272 at the model's PMON_CONFIG 0x3F35: 100 V and 30 mV ranges,
# the driver's default 1 mOhm shunt), max34440 (max34451; the model answers
# MFR_REVISION 0xFFFF, so the driver takes it for an ETNA6 or later, with
# VIN and IIN), max31785, and the generic pmbus driver (LINEAR11).
KERNEL_ISL = direct_formats(ISL)
KERNEL_HV = direct_formats(HV)
KERNEL_ADM1272 = {"voltage_in": ("direct", 4062, 0, -2), "voltage_out": ("direct", 4062, 0, -2),
                  "current_out": ("direct", 663, 20480, -1), "power": ("direct", 10535, 0, -3),
                  "temperature": ("direct", 42, 31871, -1)}
KERNEL_MAX34451 = {"voltage_out": ("direct", 1, 0, 3), "voltage_in": ("direct", 1, 0, 3),
                   "current_out": ("direct", 1, 0, 2), "current_in": ("direct", 1, 0, 2),
                   "temperature": ("direct", 1, 0, 2)}
KERNEL_MAX31785 = {"voltage_out": ("direct", 1, 0, 0), "temperature": ("direct", 1, 0, 2),
                   "fan": ("direct", 1, 0, 0)}
KERNEL_GENERIC = {}


def isl_values(c, vin, vout, iin, iout, pin, pout, temp1, temp2=None, temp3=None):
    """QOM properties of an isl_pmbus_vr model: raw words from values, per page."""
    qom = {}
    for key, values, coeff in (("vin", vin, "vin"), ("vout", vout, "vout"), ("iin", iin, "iin"),
                               ("iout", iout, "iout"), ("pin", pin, "p"), ("pout", pout, "p"),
                               ("temp1", temp1, "t"), ("temp2", temp2, "t"), ("temp3", temp3, "t")):
        for page, value in enumerate(values or ()):
            qom[f"{key}[{page}]"] = direct(value, *c[coeff])
    return qom


PLAN = [
    # Typical readings on both rails, the second rail's current and power
    # negative; the limits as the model starts.
    Device("isl69260@40", "isl69260", 0x40, "isl69260", KERNEL_ISL, "isl69260",
           qom=isl_values(ISL, vin=[12.1], vout=[1.8, 0.85], iin=[3.51, 0.27], iout=[250.5, -12.3],
                          pin=[420, 33], pout=[395, -2], temp1=[45, -5], temp2=[50], temp3=[55, 60]),
           writes=[(1, "VOUT_OV_WARN_LIMIT", 0.9), (1, "VOUT_UV_FAULT_LIMIT", 0.5), (1, "IOUT_OC_WARN_LIMIT", -12.3),
                   (1, "OT_WARN_LIMIT", 105), (1, "UT_WARN_LIMIT", -40), (0, "VOUT_UV_WARN_LIMIT", 1.712)],
           temp_pages=(0, 1)),
    # The ends of the words, readings and limits: largest and most negative
    # on alternate rails.
    Device("isl69260@60", "isl69260", 0x60, "isl69260", KERNEL_ISL, "isl69260",
           qom={"vin[0]": 0x7FFF, "vout[0]": 0x7FFF, "vout[1]": 0x8000, "iin[0]": 0x8000, "iin[1]": 0x7FFF,
                "iout[0]": 0x8000, "iout[1]": 0x7FFF, "pin[0]": 0x7FFF, "pin[1]": 0x8000,
                "pout[0]": 0x8000, "pout[1]": 0x7FFF, "temp1[0]": 0x7FFF, "temp1[1]": 0x8000,
                "temp2[0]": 0x0001, "temp3[0]": 0xFFFF, "temp3[1]": 0x0000},
           setup=words(0, VOUT_OV_WARN_LIMIT=0x7FFF, VOUT_UV_WARN_LIMIT=0x0001, VOUT_UV_FAULT_LIMIT=0x8000,
                        IOUT_OC_WARN_LIMIT=0x7FFF, IOUT_OC_FAULT_LIMIT=0x8000, OT_WARN_LIMIT=0x7FFF,
                        OT_FAULT_LIMIT=0x8000, UT_WARN_LIMIT=0xFF9C, UT_FAULT_LIMIT=0x0001,
                        VIN_UV_FAULT_LIMIT=0xFFFF)
           + words(1, VOUT_OV_WARN_LIMIT=0xFFFF, VOUT_UV_WARN_LIMIT=0x8000, VOUT_UV_FAULT_LIMIT=0x7FFF,
                   IOUT_OC_WARN_LIMIT=0x8001, IOUT_OC_FAULT_LIMIT=0x0001, OT_WARN_LIMIT=0x0000,
                   OT_FAULT_LIMIT=0x7FFF, UT_WARN_LIMIT=0x8000, UT_FAULT_LIMIT=0xFFFF),
           temp_pages=(0, 1)),
    Device("isl69259@41", "isl69259", 0x41, "isl69259", KERNEL_ISL, "isl69259",
           qom=isl_values(ISL, vin=[4.8], vout=[1.0, 0.0], iin=[0.01, -0.01], iout=[0.1, -0.1],
                          pin=[1, 0], pout=[0, -1], temp1=[125, -40]),
           setup=words(1, VOUT_OV_WARN_LIMIT=0x0001, IOUT_OC_WARN_LIMIT=0xFFFF, OT_WARN_LIMIT=0x8001),
           temp_pages=(0, 1)),
    Device("raa229004@42", "raa229004", 0x42, "raa229004", KERNEL_ISL, "raa229004",
           qom=isl_values(ISL, vin=[54.0], vout=[0.75, 1.1], iin=[12.5, 2.25], iout=[600.0, 99.9],
                          pin=[650, 120], pout=[600, 110], temp1=[85, 70]),
           temp_pages=(0, 1)),
    # The high-voltage variant: coefficients of their own, one page.
    Device("raa228000@44", "raa228000", 0x44, "raa228000", KERNEL_HV, "raa228000",
           qom=isl_values(HV, vin=[3276.7], vout=[-1.0], iin=[1.25], iout=[-3276.8], pin=[163835],
                          pout=[15], temp1=[-40]),
           setup=words(0, VOUT_OV_WARN_LIMIT=0x7FFF, VOUT_UV_WARN_LIMIT=0x8000, IOUT_OC_WARN_LIMIT=0x8000,
                        IOUT_OC_FAULT_LIMIT=0x7FFF, OT_WARN_LIMIT=0xFFFF, VIN_UV_FAULT_LIMIT=0x0001),
           writes=[(0, "VOUT_OV_WARN_LIMIT", 12.5), (0, "IOUT_OC_FAULT_LIMIT", -100.5), (0, "OT_FAULT_LIMIT", -273)]),
    # 16 monitored supplies and 5 temperature sensors; supply 2 set to current
    # monitoring (MFR_CHANNEL_CONFIG 0x22), the others monitor voltage.
    Device("max34451@4e", "max34451", 0x4E, "max34451", KERNEL_MAX34451, "max34451",
           qom={"vout[0]": 1200, "vout[1]": 3300, "vout[2]": 5000, "vout[3]": 0x7FFF, "vout[4]": 0x8000,
                "vout[15]": 1, "temperature[0]": 2500, "temperature[1]": 0x8000, "temperature[4]": 0x7FFF},
           setup=[("w", 2, MFR_CHANNEL_CONFIG, 0x0022)]
           + words(0, VOUT_OV_WARN_LIMIT=0x7FFF, VOUT_UV_WARN_LIMIT=0x8000, VOUT_UV_FAULT_LIMIT=0x0001)
           + words(2, IOUT_OC_WARN_LIMIT=0x8000, IOUT_OC_FAULT_LIMIT=0x7FFF)
           + words(16, OT_WARN_LIMIT=0x8000, OT_FAULT_LIMIT=0x7FFF)
           + words(20, OT_WARN_LIMIT=0x0001, OT_FAULT_LIMIT=0xFFFF),
           temp_pages=range(16, 21),
           writes=[(3, "VOUT_OV_WARN_LIMIT", 3.3), (2, "IOUT_OC_WARN_LIMIT", -5.25), (18, "OT_WARN_LIMIT", 70.5)]),
    # Six fans (READ_FAN_SPEED_1 is three times FAN_COMMAND_1 in the model,
    # 0x5555 wraps to 0xFFFF), eleven temperature sensors, six voltages.
    Device("max31785@52", "max31785", 0x52, "max31785", KERNEL_MAX31785, "max31785",
           setup=[("w", 0, FAN_COMMAND_1, 0x0000), ("w", 1, FAN_COMMAND_1, 0x0001),
                  ("w", 2, FAN_COMMAND_1, 0x1000), ("w", 3, FAN_COMMAND_1, 0x2710),
                  ("w", 4, FAN_COMMAND_1, 0x5555)]
           + words(6, OT_WARN_LIMIT=0x8000, OT_FAULT_LIMIT=0x0001)
           + words(17, VOUT_OV_WARN_LIMIT=0x7FFF, VOUT_UV_WARN_LIMIT=0x8000, VOUT_UV_FAULT_LIMIT=0xFFFF),
           temp_pages=range(6, 17), fan_pages=range(0, 6),
           writes=[(17, "VOUT_OV_WARN_LIMIT", 12), (7, "OT_WARN_LIMIT", -12.34)]),
    # The generic driver on a model put in linear VOUT_MODE (exponent -9):
    # LINEAR11 and LINEAR16 as the kernel decodes them, and the tool with no
    # model, as for any device it has no description of.
    Device("tps544b20@43 (raa229004, linear)", "raa229004", 0x43, "tps544b20", KERNEL_GENERIC, None,
           qom={"vin[0]": linear11(12.25, -4), "vout[0]": round(1.8 * 512), "vout[1]": 0xFFFF,
                "iin[0]": linear11(-3.5, -3), "iin[1]": linear11(1, 0), "iout[0]": linear11(-250.5, -1),
                "iout[1]": 0x83FF, "pin[0]": linear11(1023 * 2 ** 15, 15), "pin[1]": 0,
                "pout[0]": linear11(-1024 * 2 ** 15, 15), "pout[1]": 0x7BFF, "temp1[0]": linear11(-40.25, -2),
                "temp1[1]": linear11(99.5, -1)},
           setup=[("b", 0, VOUT_MODE, 0x17), ("b", 1, VOUT_MODE, 0x17)]
           + words(0, VOUT_OV_WARN_LIMIT=0xFFFF, VOUT_UV_WARN_LIMIT=0x0001, IOUT_OC_WARN_LIMIT=0x7C00,
                        IOUT_OC_FAULT_LIMIT=0x7BFF, OT_WARN_LIMIT=0x83FF, OT_FAULT_LIMIT=0x8400,
                        UT_WARN_LIMIT=0xFBFF, UT_FAULT_LIMIT=0x0400, VIN_UV_FAULT_LIMIT=0xF801),
           writes=[(0, "VOUT_OV_WARN_LIMIT", 2.5), (0, "OT_WARN_LIMIT", -55.5), (0, "IOUT_OC_WARN_LIMIT", 123.456)]),
    # The generic driver on a model put in VID VOUT_MODE: the kernel takes VR11
    # for any VID-mode device, and so does the tool for table code 1.
    Device("tps544b20@61 (isl69260, VID VR11)", "isl69260", 0x61, "tps544b20", KERNEL_GENERIC, None,
           qom={"vout[0]": 0x02, "vout[1]": 0xB2, "vin[0]": linear11(11.5, -3), "iout[0]": linear11(10, 0),
                "iout[1]": linear11(-10, 0), "temp1[0]": linear11(30, 0)},
           setup=[("b", 0, VOUT_MODE, 0x21), ("b", 1, VOUT_MODE, 0x21)]
           + words(0, VOUT_OV_WARN_LIMIT=0x50, VOUT_UV_WARN_LIMIT=0x03, VOUT_UV_FAULT_LIMIT=0x01)
           + words(1, VOUT_OV_WARN_LIMIT=0xB3)),
    # Last: the adm1272 model crashes QEMU on a read of MFR_LOCATION, which the
    # tool skips only with the model's description. Its readings are set in
    # mV, mA and W through the model's own coefficients (a 300 uOhm shunt;
    # the kernel's driver assumes 1 mOhm).
    Device("adm1272@10", "adm1272", 0x10, "adm1272", KERNEL_ADM1272, "adm1272",
           qom={"vin": 48000, "vout": 47500, "iout": 20000, "pin": 900},
           setup=words(0, VOUT_OV_WARN_LIMIT=0x0FFF, VOUT_UV_WARN_LIMIT=0x0000, IOUT_OC_WARN_LIMIT=0x0000,
                        OT_WARN_LIMIT=0x0FFF, OT_FAULT_LIMIT=0x0001, VIN_UV_FAULT_LIMIT=0x0FFF),
           writes=[(0, "IOUT_OC_WARN_LIMIT", 10), (0, "VOUT_OV_WARN_LIMIT", 60), (0, "OT_WARN_LIMIT", 85)]),
]


def readings(devices):
    """(key, device, title, page) of each reading the guest takes, in its
    order: each device as set up (page None), then, where the plan has
    writes, each page pmbusmon writes limits on, as the kernel reads them."""
    out = []
    for i, d in enumerate(devices):
        out.append((f"d{i}", d, d.name, None))
        for page in sorted({w[0] for w in d.writes}):
            out.append((f"d{i}w{page}", d, f"{d.name}, written by pmbusmon", page))
    return out


def plan_script(devices):
    """The guest's plan: each device's writes and reading, then pmbusmon's writes."""
    lines = []
    for key, device, _, page in readings(devices):
        if page is None:
            for kind, p, command, value in device.setup:
                fn = "set_word" if kind == "w" else "set_byte"
                lines.append(f"{fn} 0x{device.addr:02x} {p} 0x{command:02x} 0x{value:04x}")
            lines.append(f"compare {key} {device.driver} 0x{device.addr:02x} {device.model or ''}".rstrip())
        else:
            sets = " ".join(f"{name}={value}" for p, name, value in device.writes if p == page)
            lines.append(f"write_then_read {key} {device.driver} 0x{device.addr:02x} {device.model or '-'} {page} {sets}")
    return "\n".join(lines) + "\n"


def qom_file(devices):
    lines = []
    for device in devices:
        for prop, value in device.qom.items():
            lines.append(f"{device.qom_id} {prop} {value}")
    return "\n".join(lines) + "\n"


def parse(output):
    """Guest lines -> {key: {"hwmon": {attr: text}, "dumps": [objects], "rc": int, "error": str, "unbound": str}}."""
    runs = {}

    def run(key):
        return runs.setdefault(key, {"hwmon": {}, "dumps": [], "rc": None, "error": "", "unbound": None,
                                     "time": None, "sets": {}})

    for line in output.splitlines():
        parts = line.split(" ", 3)
        if len(parts) < 3:
            continue
        tag, key = parts[0], parts[1]
        if tag == "HWMON" and len(parts) == 4:
            run(key)["hwmon"][parts[2]] = parts[3].strip()
        elif tag == "DUMP":
            text = line.split(" ", 2)[2]
            try:
                run(key)["dumps"].append(json.loads(text))
            except json.JSONDecodeError:
                run(key)["error"] += f" unreadable JSON: {text[:80]}"
        elif tag == "DUMPRC":
            r = run(key)
            r["rc"] = int(parts[2])
            r["error"] += (" " + parts[3].strip()) if len(parts) == 4 else ""
        elif tag == "TIME" and len(parts) == 4:
            run(key)["time"] = (float(parts[2]), float(parts[3]))
        elif tag == "SETRC" and len(parts) >= 4:
            fields = line.split(" ", 4)
            run(key)["sets"][fields[2]] = (int(fields[3]), fields[4].strip() if len(fields) == 5 else "")
        elif tag == "UNBOUND":
            run(key)["unbound"] = line.split(" ", 2)[2]
    return runs


def kernel_pairs(device, hwmon):
    """(register, page, attribute, value in the tool's units) for each kernel
    reading with a register of the tool's table behind it; and the attributes
    without one."""
    labels = {}
    for attr, text in hwmon.items():
        m = re.match(r"(in|curr|power)(\d+)_label$", attr)
        if m:
            labels[(m.group(1), int(m.group(2)))] = text
    pairs, others = [], []
    for attr, text in sorted(hwmon.items()):
        m = re.match(r"(in|curr|power|temp|fan)(\d+)_(input|min|max|crit|lcrit)$", attr)
        if not m:
            continue
        kind, index, suffix = m.group(1), int(m.group(2)), m.group(3)
        register = page = None
        if kind in ("in", "curr", "power"):
            label = labels.get((kind, index), "")
            lm = re.match(r"([a-z]+?)(\d*)$", label)
            if lm and lm.group(1) in LABELLED:
                register = LABELLED[lm.group(1)].get(suffix)
                page = int(lm.group(2)) - 1 if lm.group(2) else 0
        elif kind == "temp" and index <= len(device.temp_pages):
            register, page = TEMP.get(suffix), device.temp_pages[index - 1]
        elif kind == "fan" and index <= len(device.fan_pages):
            register, page = FAN.get(suffix), device.fan_pages[index - 1]
        if register is None or text == "ERR":
            others.append((attr, text))
            continue
        pairs.append((register, page, attr, int(text) * SCALE[kind]))
    return pairs, others


def load_description(model):
    if model is None:
        return {}
    with open(os.path.join(REPO, "devices", f"{model}.json"), encoding="utf-8") as f:
        return json.load(f)


# The kernel's VID tables' steps (pmbus_reg2data_vid), by the tool's table code.
VID_STEPS = {1: 0.00625, 2: 0.005, 3: 0.010, 4: 0.010, 5: 0.00625}


def step(kernel_formats, klass, raw, vout_mode):
    """One step of the register's format at this word as the kernel driver
    decodes it, in the tool's units."""
    fmt = kernel_formats.get(klass, "linear")
    if isinstance(fmt, tuple) and fmt[0] == "direct":
        _, m, _, r = fmt
        return 10.0 ** (-r) / abs(m)
    if klass == "voltage_out":
        mode = vout_mode >> 5
        if mode == 0:
            exponent = vout_mode & 0x1F
            exponent = exponent - 32 if exponent & 0x10 else exponent
            return 2.0 ** exponent
        if mode == 1:
            return VID_STEPS.get(vout_mode & 0x1F, 0.010)
    # LINEAR11: the word's own exponent.
    exponent = (raw >> 11) & 0x1F
    exponent = exponent - 32 if exponent & 0x10 else exponent
    return 2.0 ** exponent


def description_problems(device):
    """A description's formats must be the kernel driver's."""
    if device.model is None:
        return []
    description = load_description(device.model)
    problems = []
    formats = description.get("formats", {})
    for klass in sorted(set(formats) | set(device.kernel_formats)):
        kernel = device.kernel_formats.get(klass, "linear")
        mine = formats.get(klass, "linear")
        if isinstance(mine, dict):
            d = mine.get("direct", {})
            mine = ("direct", d.get("m"), d.get("b"), d.get("R"))
        if mine != kernel:
            problems.append(f"devices/{device.model}.json: {klass} is {mine}, the kernel driver's is {kernel}")
    return problems


RESOLUTION = {"in": 1e-3, "curr": 1e-3, "temp": 1e-3, "power": 1e-6, "fan": 1.0}


def compare(device, name, result):
    """Rows (device, register, page, kernel, tool, agree, note) and the problems found."""
    rows, problems = [], []
    if result is None:
        return rows, [f"{name}: no output from the guest"]
    if result["unbound"] is not None:
        problems.append(f"{name}: the kernel's {device.driver} driver did not bind: {result['unbound']}")
    if result["rc"] not in (0, 3):
        problems.append(f"{name}: pmbusmon --dump exit status {result['rc']}: {result['error']}")
    tool = {}
    vout_modes = {}
    for obj in result["dumps"]:
        page = obj.get("page", 0)
        for reg in obj.get("registers", []):
            if reg.get("command") is None:
                continue
            tool[(reg["command"], page)] = reg
            if reg["command"] == VOUT_MODE and reg.get("raw"):
                vout_modes[page] = int(reg["raw"], 16)
    description = load_description(device.model)
    problems += description_problems(device)
    pairs, _ = kernel_pairs(device, result["hwmon"])
    if not pairs and result["unbound"] is None:
        problems.append(f"{name}: the kernel offered no reading to compare")
    for register, page, attr, kernel in pairs:
        code = NAMES[register]
        klass = REGISTERS[code][1]
        reg = tool.get((code, page))
        lacks = register in description.get("lacks", [])
        label = f"{register} p{page} ({attr})"
        if reg is None:
            if register in OFF_DUMP and dumps_screen_only(description):
                rows.append((name, label, fmt(kernel), "not in --dump", "-", ""))
            elif lacks:
                rows.append((name, label, fmt(kernel), "not read (lacks)", "-", ""))
            else:
                rows.append((name, label, fmt(kernel), "missing", "NO", ""))
                problems.append(f"{name}: {label}: pmbusmon has no reading of it")
            continue
        value = reg.get("value")
        raw = int(reg["raw"], 16) if reg.get("raw") else None
        if value is None or raw is None:
            # A VID word of no voltage: the kernel gives 0, the tool no value.
            mode = vout_modes.get(page, 0)
            if klass == "voltage_out" and mode >> 5 == 1 and kernel == 0 and raw is not None:
                rows.append((name, label, fmt(kernel), "null (no voltage)", "yes", f"raw {raw:04X}"))
                continue
            rows.append((name, label, fmt(kernel), str(reg.get("error") or "null"), "NO",
                         f"raw {reg.get('raw')}"))
            problems.append(f"{name}: {label}: kernel {fmt(kernel)}, pmbusmon {reg.get('error') or 'null'}")
            continue
        tolerance = (step(device.kernel_formats, klass, raw, vout_modes.get(page, 0))
                     + RESOLUTION[re.match(r"[a-z]+", attr).group(0)])
        agree = abs(float(value) - kernel) <= tolerance * (1 + 1e-9)
        rows.append((name, label, fmt(kernel), fmt(float(value)), "yes" if agree else "NO",
                     f"raw {raw:04X}, step {fmt(tolerance)}"))
        if not agree:
            problems.append(f"{name}: {label}: kernel {fmt(kernel)}, pmbusmon {fmt(float(value))} "
                            f"(raw {raw:04X}, allowed {fmt(tolerance)})")
    return rows, problems


def compare_writes(device, name, result, page):
    """pmbusmon's writes on a page as the kernel reads them back: rows and problems."""
    rows, problems = [], []
    if result is None:
        return rows, [f"{name}: no output from the guest"]
    if result["unbound"] is not None:
        problems.append(f"{name}: the kernel's {device.driver} driver did not bind: {result['unbound']}")
    pairs, _ = kernel_pairs(device, result["hwmon"])
    for p, register, value in device.writes:
        if p != page:
            continue
        label = f"{register} p{page}"
        status, error = result["sets"].get(register, (None, "no run"))
        if status != 0:
            problems.append(f"{name}: pmbusmon --set {register}={value} --page {page}: exit status {status}: {error}")
        found = [(attr, kernel) for reg, pg, attr, kernel in pairs if reg == register and pg == page]
        if not found:
            rows.append((name, label, "missing", fmt(value), "NO", ""))
            problems.append(f"{name}: {label}: the kernel has no reading of it")
            continue
        attr, kernel = found[0]
        klass = REGISTERS[NAMES[register]][1]
        # The word pmbusmon chose holds the value to half a step (LINEAR11
        # truncates: a whole step); the kernel adds its resolution.
        mode = next((v for kind, pg, command, v in device.setup if command == VOUT_MODE and pg == page), 0)
        raw_exponent_word = 0
        if device.kernel_formats.get(klass, "linear") == "linear" and klass != "voltage_out":
            exponent = 0
            while exponent < 15 and abs(value) / 2.0 ** exponent > 1023:
                exponent += 1
            while exponent > -16 and abs(value) / 2.0 ** (exponent - 1) <= 1023:
                exponent -= 1
            raw_exponent_word = (exponent & 0x1F) << 11
        tolerance = (step(device.kernel_formats, klass, raw_exponent_word, mode)
                     + RESOLUTION[re.match(r"[a-z]+", attr).group(0)])
        agree = abs(kernel - value) <= tolerance * (1 + 1e-9)
        rows.append((name, f"{label} ({attr})", fmt(kernel), f"{fmt(value)} written", "yes" if agree else "NO",
                     f"step {fmt(tolerance)}"))
        if not agree:
            problems.append(f"{name}: {label}: pmbusmon wrote {fmt(value)}, the kernel reads {fmt(kernel)}")
    return rows, problems


def fmt(x):
    if isinstance(x, str):
        return x
    if x == 0:
        return "0"
    if abs(x) >= 1e6 or abs(x) < 1e-3:
        return f"{x:.6g}"
    return f"{x:.6f}".rstrip("0").rstrip(".")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pmbusmon", default=os.path.join(REPO, "build-static-armhf", "pmbusmon"))
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--only", help="comma-separated device names of the plan (for trying a change)")
    parser.add_argument("--without-models", action="store_true",
                        help="read every device with the tool's defaults (LINEAR11, VOUT_MODE as read), "
                             "not its description; the adm1272 is left out (its MFR_LOCATION crashes QEMU)")
    args = parser.parse_args()
    devices = PLAN
    if args.without_models:
        devices = [Device(d.name, d.qemu_model, d.addr, d.driver, d.kernel_formats, None, d.qom, d.setup,
                          d.temp_pages, d.fan_pages, d.writes) for d in PLAN if d.qemu_model != "adm1272"]
    if args.only:
        wanted = args.only.split(",")
        devices = [d for d in PLAN if any(d.name.startswith(w) for w in wanted)]
    if not os.access(args.pmbusmon, os.X_OK):
        print(f"kernel_rig.py: no pmbusmon at {args.pmbusmon} (build the static-armhf preset)", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="kernel-rig.") as work:
        with open(os.path.join(work, "plan.sh"), "w", encoding="utf-8") as f:
            f.write(plan_script(devices))
        with open(os.path.join(work, "qom"), "w", encoding="utf-8") as f:
            f.write(qom_file(devices))
        command = [os.path.join(HERE, "rig.sh"), "c", "--timeout", "600", "--qom-set", os.path.join(work, "qom"),
                   "--file", f"{args.pmbusmon}:/usr/local/bin/pmbusmon",
                   "--file", f"{os.path.join(HERE, 'kernel_guest.sh')}:/kernel_guest.sh",
                   "--file", f"{os.path.join(work, 'plan.sh')}:/etc/rig/plan.sh"]
        if args.keep:
            command.append("--keep")
        if args.verbose:
            command.append("--verbose")
        command += ["--", "sh /kernel_guest.sh"]
        env = dict(os.environ, RIG_C_DEVICES=" ".join(f"{d.qemu_model}@0x{d.addr:02x}" for d in devices))
        started = time.monotonic()
        proc = subprocess.run(command, stdout=subprocess.PIPE, text=True, errors="replace", env=env)
        elapsed = time.monotonic() - started
    output = proc.stdout
    if proc.returncode == 125 or "PLAN-DONE" not in output:
        sys.stdout.write(output[-3000:])
        print(f"kernel_rig.py: rig c did not run the whole plan (rig.sh exit {proc.returncode})")
        return 1
    runs = parse(output)
    all_rows, all_problems = [], []
    times = []
    for key, device, title, page in readings(devices):
        if page is None:
            rows, problems = compare(device, title, runs.get(key))
        else:
            rows, problems = compare_writes(device, title, runs.get(key), page)
        all_rows += rows
        all_problems += problems
        if runs.get(key, {}).get("time"):
            kernel_s, tool_s = runs[key]["time"]
            times.append(f"{title}: kernel {kernel_s:.1f} s, pmbusmon {tool_s:.1f} s")
    agreed = sum(1 for r in all_rows if r[4] == "yes")
    disagreed = sum(1 for r in all_rows if r[4] == "NO")
    table = ["| device | register (page, hwmon file) | kernel | pmbusmon | agree | |",
             "| --- | --- | ---: | ---: | --- | --- |"]
    table += [f"| {' | '.join(r)} |" for r in all_rows]
    text = "\n".join(table) + "\n"
    os.makedirs(os.path.join(REPO, "build-qemu"), exist_ok=True)
    with open(os.path.join(REPO, "build-qemu", "kernel-rig.md"), "w", encoding="utf-8") as f:
        f.write(text)
    print(text)
    for problem in all_problems:
        print(f"FAIL {problem}")
    print("times in the guest: " + "; ".join(times))
    print(f"rig c: {elapsed:.1f} s; {len(devices)} devices, {agreed} pairs agree, {disagreed} disagree")
    print(f"{agreed} passed, {len(all_problems)} failed")
    return 0 if not all_problems else 1


if __name__ == "__main__":
    sys.exit(main())
