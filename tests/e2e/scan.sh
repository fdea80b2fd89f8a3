#!/usr/bin/env bash
# --scan on a bus of three supplies (one with pages): exactly their addresses,
# each with its revision and texts, exit status 0; only reads reach the bus;
# an empty bus exits 4.
# Usage: scan.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

start_sim fast supply=B0 supply=B2:2 supply=10
status=0
"$PMBUSMON" --scan "$SIM_PORT" < /dev/null > "$WORK/out" 2> "$WORK/err" || status=$?
[[ $status == 0 ]] || fail "exit status $status: $(cat "$WORK/err")"
expected="Address  Revision  MFR ID            MFR Model
10       22        Quorvane          QPS600-12 600W
B0       22        Quorvane          QPS600-12 600W
B2       22        Quorvane          QPS600-12 600W"
[[ "$(cat "$WORK/out")" == "$expected" ]] || fail "scan printed:
$(cat "$WORK/out")"

# Every transaction after the adapter's start-up is a read: the address, one
# command byte, then the read address with a count. Nothing is written.
python3 - "$SIM_LOG" <<'PY' || fail "the scan wrote to the bus"
import re, sys
received = open(sys.argv[1]).read().replace("\n", "")
body = received.split("J0A", 1)[1]
transactions = re.findall(r"S[0-9A-F]{2}[0-9A-F]*(?:S[0-9A-F]{2}[0-9A-F]{2})?P", body)
assert len(transactions) > 112, len(transactions)
assert "".join(transactions) == body, "something else was sent"
for t in transactions:
    m = re.fullmatch(r"S([0-9A-F]{2})([0-9A-F]{2})S([0-9A-F]{2})([0-9A-F]{2})P", t)
    assert m, t
    address, command, read, count = (int(g, 16) for g in m.groups())
    assert read == address + 1 and command in (0x98, 0x19, 0x99, 0x9A), t
PY
stop_sim

status=0
"$PMBUSMON" --scan sim:fast,nodevice < /dev/null > "$WORK/out" 2> "$WORK/err" || status=$?
[[ $status == 4 ]] || fail "empty bus: exit status $status"
[[ ! -s "$WORK/out" ]] || fail "empty bus printed: $(cat "$WORK/out")"
grep -q "no device answered" "$WORK/err" || fail "empty bus: '$(cat "$WORK/err")'"
echo "scan e2e: ok"
