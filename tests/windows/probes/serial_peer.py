#!/usr/bin/env python3
"""The far end of the serial probe's line: answers every byte it receives on
PATH with the same byte in upper case, and prints what it got, a line a read,
to standard error. Stops after SECONDS (30) or when the line hangs up."""
import os
import select
import sys
import termios
import time
import tty

path = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd, termios.TCSANOW)
print("peer ready", file=sys.stderr, flush=True)
deadline = time.monotonic() + seconds
total = 0
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if not ready:
        continue
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    total += len(data)
    print(f"peer got {data!r}", file=sys.stderr, flush=True)
    os.write(fd, data.upper())
print(f"peer done, {total} bytes", file=sys.stderr, flush=True)
