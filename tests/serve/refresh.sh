#!/usr/bin/env bash
# Between whole readings of the table (once a minute) the exporter reads a
# device's measurements alone: in the simulator's log, READ_VOUT goes by
# many times for each VOUT_COMMAND, and every family served after the first
# whole reading is still served after the measurements passes that follow.
# A pass begins at most once a second unless --every says otherwise: 0 reads
# as fast as the wire allows, 3600 once an hour. --dump --every reads the
# same way: each row holds every column, the settings as last read.
source "$(dirname "$0")/lib.bash"
start_sim supply fast frozen supply=B0 "log=$WORK/serve.log"
PORT=$(free_port)
start_serve "$PORT" --address B0 "$(sim_port supply)"
URL=http://127.0.0.1:$PORT/metrics
readings() { http "$URL" | awk '/^pmbus_readings_total\{/ {print $2}'; }
families() { grep -v '^#' "$1" | grep 'address="B0"' | sed 's/[{ ].*//' | sort -u; }
has_readings() { [ "$(readings)" -ge "$1" ] 2>/dev/null; }

wait_until "the first reading" 20 has_readings 1
http "$URL" > "$WORK/first.txt"
first=$(awk '/^pmbus_readings_total\{/ {print $2}' "$WORK/first.txt")
wait_until "three more readings" 20 has_readings $((first + 3))
http "$URL" > "$WORK/later.txt"
[ "$(families "$WORK/first.txt")" = "$(families "$WORK/later.txt")" ] || {
  diff <(families "$WORK/first.txt") <(families "$WORK/later.txt") >&2
  fail "the families served changed between whole readings"
}
for family in pmbus_output_voltage_volts pmbus_vout_command_volts pmbus_vout_ov_warn_limit_volts pmbus_status \
  pmbus_device_info pmbus_input_power_watts; do
  families "$WORK/later.txt" | grep -qx "$family" || fail "$family is not served between whole readings"
done
kill "$SERVE_PID"
wait "$SERVE_PID" 2>/dev/null || true
# One exporter start: one whole reading (or one more a minute on), many measurements.
vout_command=$(grep -o 'SB021SB102P' "$WORK/serve.log" | wc -l)
read_vout=$(grep -o 'SB08BSB102P' "$WORK/serve.log" | wc -l)
[ "$vout_command" -ge 1 ] || fail "VOUT_COMMAND was never read"
[ "$read_vout" -ge $((3 * vout_command)) ] ||
  fail "READ_VOUT read $read_vout times for $vout_command VOUT_COMMAND reads"

# --every paces the passes: with a pass at most once an hour, the device is
# read once however long the exporter waits, and a stop ends the wait at once.
start_sim paced fast frozen supply=B0 "log=$WORK/paced.log"
PORT=$(free_port)
start_serve "$PORT" --every 3600 --address B0 "$(sim_port paced)"
URL=http://127.0.0.1:$PORT/metrics
wait_until "the first paced reading" 20 has_readings 1
sleep 1.5
[ "$(readings)" = 1 ] || fail "a second pass within --every 3600: $(readings) readings"
[ "$(grep -o 'SB08BSB102P' "$WORK/paced.log" | wc -l)" = 1 ] || fail "READ_VOUT read more than once within --every"
kill "$SERVE_PID"
for _ in $(seq 50); do kill -0 "$SERVE_PID" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$SERVE_PID" 2>/dev/null || fail "the exporter did not stop during its pause between passes"
# --every 0: as fast as the wire allows.
start_serve "$PORT" --every 0 --address B0 "$(sim_port paced)"
wait_until "many readings at --every 0" 20 has_readings 20

start_sim dump fast frozen supply=B0 "log=$WORK/dump.log"
"$PMBUSMON" --dump --format csv --every 0.05 --count 5 --address B0 "$(sim_port dump)" > "$WORK/dump.csv" ||
  fail "--dump --every"
[ "$(wc -l < "$WORK/dump.csv")" = 6 ] || fail "--dump --every --count 5 printed $(wc -l < "$WORK/dump.csv") lines"
[ "$(grep -o 'SB021SB102P' "$WORK/dump.log" | wc -l)" = 1 ] || fail "--dump --every read VOUT_COMMAND more than once"
[ "$(grep -o 'SB08BSB102P' "$WORK/dump.log" | wc -l)" = 5 ] || fail "--dump --every did not read READ_VOUT each time"
# Every row has a value in every column the first row has.
python3 - "$WORK/dump.csv" <<'PY' || fail "a --dump --every row lacks a value the first has"
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
header, first = rows[0], rows[1]
for row in rows[2:]:
    for name, a, b in zip(header, first, row):
        if a and not b:
            sys.exit(f"{name}: {a!r} then {b!r}")
        if name == "Vout Command" and a != b:
            sys.exit(f"Vout Command changed on a frozen supply: {a!r} then {b!r}")
PY
echo "ok"
