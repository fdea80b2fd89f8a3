#!/usr/bin/env python3
# Load on an exporter on loopback, bounded in time: 50 clients each scraping
# /metrics every 100 ms, plus 5 slow clients that hold connections open with
# half-sent requests, for LOAD_SECONDS. Measures the supply's polling rate
# (pmbus_readings_total) quiet and under the load, and the exporter's memory.
#   load.py HTTP_PORT EXPORTER_PID LOAD_SECONDS [--measure]
import os, socket, sys, threading, time, urllib.request

port, pid, load_seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
# --measure: print the polling rates and their ratio, check nothing else (the
# benchmark); otherwise check what must never fail under load.
measure = "--measure" in sys.argv[4:]
url = f"http://127.0.0.1:{port}/metrics"

def scrape():
    with urllib.request.urlopen(url, timeout=10) as response:
        body = response.read().decode()
        if response.status != 200 or "pmbus_up{" not in body:
            raise RuntimeError(f"status {response.status}")
        return body

def cycles():
    for line in scrape().splitlines():
        if line.startswith("pmbus_readings_total{"):
            return float(line.split()[-1])
    raise RuntimeError("no pmbus_readings_total")

def rss_kb():
    with open(f"/proc/{pid}/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))

def rate(seconds):
    start, first = time.monotonic(), cycles()
    time.sleep(seconds)
    return (cycles() - first) / (time.monotonic() - start)

while cycles() < 2:
    time.sleep(0.2)
quiet = rate(10)

stop = time.monotonic() + load_seconds
done, failed, lock = [0], [], threading.Lock()
def client():
    while time.monotonic() < stop:
        try:
            scrape()
            with lock:
                done[0] += 1
            time.sleep(0.1)  # each client a scraper far more eager than any Prometheus
        except Exception as e:
            with lock:
                failed.append(repr(e))

def slow_client():
    while time.monotonic() < stop:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            for part in (b"GET /metr", b"ics HTTP/1.1\r\n", b"Host: x\r\n"):
                s.sendall(part)
                time.sleep(2)
            s.close()
        except OSError:
            pass

# The clients yield to the exporter and the simulator on a small machine: the
# check is whether serving slows polling, not how the scheduler shares cores.
os.nice(19)
threads = [threading.Thread(target=client) for _ in range(50)] + [threading.Thread(target=slow_client) for _ in range(5)]
for t in threads:
    t.start()
time.sleep(3)
rss_start = rss_kb()
loaded = rate(load_seconds - 6)
rss_end = rss_kb()
for t in threads:
    t.join(timeout=30)
print(f"scrapes {done[0]}, failed {len(failed)}; cycles/s {quiet:.2f} quiet, {loaded:.2f} loaded "
      f"({loaded / quiet:.2f} of quiet); RSS {rss_start} -> {rss_end} kB")
if measure:
    sys.exit(0)
ok = True
if failed:
    print("failed scrapes:", failed[:5]); ok = False
if done[0] < 100:
    print("too few scrapes"); ok = False
# How much serving slows polling is a timing, measured by the benchmark
# (bench/serve_bench.sh --load); here polling must only go on: readings were
# completed while the clients held the server.
if loaded <= 0:
    print("polling stopped under load"); ok = False
if rss_end > rss_start * 1.25 + 2048:
    print("memory grew"); ok = False
if any(t.is_alive() for t in threads):
    print("a client hangs"); ok = False
sys.exit(0 if ok else 1)
