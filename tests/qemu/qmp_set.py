#!/usr/bin/env python3
"""Sets QOM properties of a stopped QEMU over QMP, then lets it run.

Usage: qmp_set.py SOCKET FILE

FILE has one setting a line, "ID PROPERTY VALUE" (blank lines and # comments
skipped): the property of the device started with -device ...,id=ID, at
/machine/peripheral/ID. VALUE is an integer (decimal or 0x hex). QEMU must
have been started with -S and -qmp unix:SOCKET,server=on,wait=off; the socket
is waited for (30 s at most). After the last setting QEMU is told to continue
("cont"); when a setting fails, to quit, and the exit status is 1.
"""
import json
import os
import socket
import sys
import time


def settings(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 3:
                raise SystemExit(f"{path}:{number}: want ID PROPERTY VALUE: {line!r}")
            out.append((parts[0], parts[1], int(parts[2], 0)))
    return out


class Qmp:
    def __init__(self, path):
        deadline = time.monotonic() + 30
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise SystemExit(f"qmp_set.py: no QMP socket at {path}")
                time.sleep(0.05)
        self.sock.settimeout(30)
        self.file = self.sock.makefile("rwb")
        self.read()  # the greeting

    def read(self):
        line = self.file.readline()
        if not line:
            raise SystemExit("qmp_set.py: QEMU closed the QMP connection")
        return json.loads(line)

    def execute(self, command, arguments=None):
        message = {"execute": command}
        if arguments is not None:
            message["arguments"] = arguments
        self.file.write(json.dumps(message).encode() + b"\n")
        self.file.flush()
        while True:
            reply = self.read()
            if "event" in reply:
                continue
            return reply


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    wanted = settings(sys.argv[2])
    qmp = Qmp(sys.argv[1])
    qmp.execute("qmp_capabilities")
    for device, prop, value in wanted:
        reply = qmp.execute("qom-set", {"path": f"/machine/peripheral/{device}", "property": prop, "value": value})
        if "error" in reply:
            print(f"qmp_set.py: {device} {prop} := {value}: {reply['error'].get('desc')}", file=sys.stderr)
            qmp.execute("quit")
            return 1
    reply = qmp.execute("cont")
    if "error" in reply:
        print(f"qmp_set.py: cont: {reply['error'].get('desc')}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
