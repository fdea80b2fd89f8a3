#!/usr/bin/env python3
# Wrong passwords at an exporter with basic authentication, on loopback and
# bounded in time: CLIENTS clients (from ADDRESSES loopback addresses,
# 127.0.0.2 on) send requests with wrong passwords back to back on kept-alive
# connections, none ever the same, while a well-behaved client scrapes
# /metrics from 127.0.0.1 with the right password twice a second. Prints the
# answers the guesses got and the well-behaved scrapes' latencies.
#   wrong_passwords.py PORT SECONDS USER PASSWORD [options]
#     --clients N --addresses K   (20 and 4)
#     --cafile CA                 HTTPS, the server's certificate signed by CA
#     --late USER:PASSWORD        once, a pair not yet checked, from 127.0.0.200
#     --late-may-wait             the late pair may be answered 503 or 429 every time
#                                 (the queue full of guesses from many addresses)
#     --expect 401,429            answers the guesses must have had, each at least once
#     --measure                   print the figures and check nothing (the benchmark)
# Without --measure it checks what must never fail: every well-behaved scrape
# answered 200 with the metrics within a Prometheus scrape timeout (10 s);
# every guess answered 401 (with a challenge), 429 or 503, never with the
# metrics; the late pair answered 200 with the metrics (after a 429 or 503
# it tries again, at most 10 times a second apart), never 401.
import argparse, base64, http.client, os, ssl, statistics, sys, threading, time

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("seconds", type=float)
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("--clients", type=int, default=20)
parser.add_argument("--addresses", type=int, default=4)
parser.add_argument("--cafile")
parser.add_argument("--late")
parser.add_argument("--late-may-wait", action="store_true")
parser.add_argument("--expect", default="")
parser.add_argument("--measure", action="store_true")
args = parser.parse_args()
stop = time.monotonic() + args.seconds
context = ssl.create_default_context(cafile=args.cafile) if args.cafile else None
lock = threading.Lock()
answers, problems = {}, []

def connection(source, timeout=10):
    if context:
        return http.client.HTTPSConnection("127.0.0.1", args.port, timeout=timeout, context=context,
                                           source_address=(source, 0))
    return http.client.HTTPConnection("127.0.0.1", args.port, timeout=timeout, source_address=(source, 0))

def authorization(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}

def problem(text):
    with lock:
        problems.append(text)

def guesser(number):
    # The guessers yield to the rest of the machine: the load is their number, not their CPU.
    os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), 19)
    source = f"127.0.0.{2 + number % args.addresses}"
    guess, conn = 0, None
    while time.monotonic() < stop:
        try:
            conn = conn or connection(source)
            guess += 1
            conn.request("GET", "/metrics", headers=authorization(args.user, f"guess {number} {guess}"))
            response = conn.getresponse()
            body = response.read()
            with lock:
                answers[response.status] = answers.get(response.status, 0) + 1
            if response.status not in (401, 429, 503):
                problem(f"a guess got {response.status}")
            if b"pmbus_" in body:
                problem(f"a guess got metrics with {response.status}")
            if response.status == 401 and not (response.getheader("WWW-Authenticate") or "").startswith("Basic"):
                problem("a 401 without a challenge")
            if response.getheader("Connection", "").lower() == "close":
                conn.close()
                conn = None
        except (OSError, http.client.HTTPException):
            with lock:
                answers["connection lost"] = answers.get("connection lost", 0) + 1
            if conn:
                conn.close()
            conn = None
            time.sleep(0.05)

def scrape(source, user, password, timeout=10):
    conn = connection(source, timeout)
    try:
        conn.request("GET", "/metrics", headers=authorization(user, password))
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()

late_answers = []

def late_pair():
    user, password = args.late.split(":", 1)
    for _ in range(10):
        try:
            # Answered, however slow the machine: its check waits at most for 5 others.
            status, body = scrape("127.0.0.200", user, password, timeout=30)
        except (OSError, http.client.HTTPException) as e:
            status, body = repr(e), b""
        late_answers.append(status)
        if status == 200 and b"pmbus_up{" in body:
            return
        if status not in (429, 503):
            break
        time.sleep(1)
    else:
        if args.late_may_wait:
            return
    problem(f"the late pair got {late_answers}")

threads = [threading.Thread(target=guesser, args=(i,), daemon=True) for i in range(args.clients)]
for t in threads:
    t.start()
time.sleep(min(2, args.seconds / 4))
latencies, failures = [], []
late = None
while time.monotonic() < stop:
    start = time.monotonic()
    try:
        status, body = scrape("127.0.0.1", args.user, args.password)
        if status != 200 or b"pmbus_up{" not in body:
            raise RuntimeError(f"status {status}, {body[:40]!r}")
        latencies.append(time.monotonic() - start)
    except Exception as e:
        failures.append(f"{e!r} after {time.monotonic() - start:.1f} s")
    if args.late and late is None:
        late = threading.Thread(target=late_pair, daemon=True)
        late.start()
    time.sleep(max(0, 0.5 - (time.monotonic() - start)))
if late:
    late.join(timeout=40)
    if late.is_alive():
        problem("the late pair was not answered")
for t in threads:
    t.join(timeout=15)
latencies.sort()
summary = f"{args.clients} clients guessing from {args.addresses} addresses: guesses answered {answers}"
if args.late:
    summary += f"; late pair {late_answers}"
if latencies:
    p50 = statistics.median(latencies)
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    print(f"{summary}; {len(latencies)} good scrapes, {len(failures)} failed; p50 {p50 * 1000:.1f} ms, "
          f"p99 {p99 * 1000:.1f} ms, max {latencies[-1] * 1000:.1f} ms")
else:
    print(f"{summary}; no good scrape answered, {len(failures)} failed: {failures[:1]}")
if args.measure:
    sys.exit(0)
for status in filter(None, args.expect.split(",")):
    if not answers.get(int(status)):
        problems.append(f"no guess got {status}")
if failures or not latencies or problems:
    print("failed scrapes:", failures[:5], "problems:", problems[:5])
    sys.exit(1)
