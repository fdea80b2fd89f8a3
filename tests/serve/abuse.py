#!/usr/bin/env python3
# Abuse of an exporter on loopback, bounded in time: idle clients (connected,
# sending nothing), slow clients (a request's head at one byte a second) and
# fast clients (scraping back to back) hold connections from other loopback
# addresses (127.0.0.2, .3, .4) while a well-behaved client scrapes /metrics
# from 127.0.0.1 twice a second. Prints the well-behaved scrapes' latencies.
#   abuse.py HTTP_PORT SECONDS [IDLE SLOW FAST] [--measure]
# Without --measure it checks what must never fail: every well-behaved scrape
# answered in full, within a Prometheus scrape timeout (10 s).
import socket, statistics, sys, threading, time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
measure = "--measure" in sys.argv[1:]
port, seconds = int(args[0]), float(args[1])
idle, slow, fast = (int(a) for a in (args[2:5] if len(args) >= 5 else (200, 200, 200)))
stop = time.monotonic() + seconds
held = {"idle": 0, "slow": 0, "fast": 0}
lock = threading.Lock()

def connect(source, timeout=15):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s

def request(s):
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk

def idle_client():
    while time.monotonic() < stop:
        try:
            s = connect("127.0.0.2")
            with lock: held["idle"] += 1
            while time.monotonic() < stop and s.recv(1, socket.MSG_PEEK) != b"":
                pass
        except OSError:
            time.sleep(0.2)

def slow_client():
    while time.monotonic() < stop:
        try:
            s = connect("127.0.0.3")
            with lock: held["slow"] += 1
            for byte in b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + b"X" * 1000:
                if time.monotonic() >= stop: break
                s.sendall(bytes([byte]))
                time.sleep(1)
        except OSError:
            time.sleep(0.2)

def fast_client():
    while time.monotonic() < stop:
        try:
            request(connect("127.0.0.4"))
            with lock: held["fast"] += 1
        except OSError:
            time.sleep(0.05)

threads = ([threading.Thread(target=idle_client, daemon=True) for _ in range(idle)] +
           [threading.Thread(target=slow_client, daemon=True) for _ in range(slow)] +
           [threading.Thread(target=fast_client, daemon=True) for _ in range(fast)])
for t in threads:
    t.start()
time.sleep(min(3, seconds / 4))
latencies, failures = [], []
while time.monotonic() < stop:
    start = time.monotonic()
    try:
        body = request(connect("127.0.0.1", timeout=10))
        if not body.startswith(b"HTTP/1.1 200") or b"pmbus_up{" not in body:
            raise RuntimeError(body[:40])
        latencies.append(time.monotonic() - start)
    except Exception as e:
        failures.append(repr(e))
    time.sleep(max(0, 0.5 - (time.monotonic() - start)))
latencies.sort()
if latencies:
    p50 = statistics.median(latencies)
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    print(f"idle {idle}, slow {slow}, fast {fast}: {len(latencies)} scrapes, {len(failures)} failed; "
          f"p50 {p50 * 1000:.1f} ms, p99 {p99 * 1000:.1f} ms, max {latencies[-1] * 1000:.1f} ms; "
          f"connections made: {held}")
else:
    print(f"no scrape answered; failures {failures[:3]}")
if not measure and (failures or not latencies):
    print("failed scrapes:", failures[:5])
    sys.exit(1)
