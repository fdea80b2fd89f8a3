#!/usr/bin/env bash
# Debian's prometheus scrapes pmbusmon --serve --page all every second on
# loopback: two supplies on one simulated bus (one with two pages), frozen, so
# each device's and page's output voltage must be what --dump --page all
# reads from the same simulator.
# Then the simulator takes one supply off the bus: its pmbus_up goes 0 while
# the other's samples go on.
source "$(dirname "$0")/lib.bash"
command -v prometheus >/dev/null || fail "prometheus is not installed (Debian package prometheus)"
MUTE_AFTER=40  # seconds after the simulator's start: the first part must be done by then
start_sim bus --link "$WORK/bus" frozen supply=B0 supply=B2:2 "mute-after=B2:$MUTE_AFTER"
SIM_STARTED=$SECONDS

declare -A DUMPED
"$PMBUSMON" --dump --format json --address B0,B2 --page all "$(sim_port bus)" > "$WORK/dump.json" ||
  fail "--dump --page all"
while read -r place vout; do DUMPED[$place]=$vout; done < <(python3 -c 'import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    print("%s/%d" % (r["address"], r["page"]), next(x["value"] for x in r["registers"] if x["name"] == "Read Vout"))' \
  "$WORK/dump.json")
[ "${#DUMPED[@]}" = 3 ] || fail "--dump --page all read ${!DUMPED[*]}, not B0/0 B2/0 B2/1"

PORT=$(free_port)
start_serve "$PORT" --address B0,B2 --page all "$(sim_port bus)"
PROM_PORT=$(free_port)
cat > "$WORK/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: pmbus
    static_configs:
      - targets: ['127.0.0.1:$PORT']
YAML
prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
  --web.listen-address="127.0.0.1:$PROM_PORT" --log.level=warn 2> "$WORK/prometheus.err" &
PIDS+=($!)
API=http://127.0.0.1:$PROM_PORT/api/v1
# query PROMQL: the result vector as lines "address page value timestamp".
query() {
  http --get --data-urlencode "query=$1" "$API/query" | python3 -c 'import json, sys
d = json.load(sys.stdin)
assert d["status"] == "success", d
for r in d["data"]["result"]:
    m = r["metric"]
    print(m.get("address", "-"), m.get("page", "-"), r["value"][1], r["value"][0])' 2>/dev/null
}
value_is() { [ "$(query "$1" | awk '{print $3}')" = "$2" ]; }
wait_until "prometheus" 30 curl -sf -o /dev/null --max-time 2 "http://127.0.0.1:$PROM_PORT/-/ready"
# Two scrapes of every device.
wait_until "two scrapes" 30 value_is 'min(count_over_time(pmbus_up[5m]))' 2
wait_until "up everywhere" 10 value_is 'min(pmbus_up)' 1
[ "$(query 'count(pmbus_up)' | awk '{print $3}')" = 3 ] || fail "not three devices and pages"
for place in "${!DUMPED[@]}"; do
  address=${place%/*} page=${place#*/}
  got=$(query "pmbus_output_voltage_volts{address=\"$address\",page=\"$page\"}" | awk '{print $3}')
  python3 -c 'import sys; sys.exit(abs(float(sys.argv[1]) - float(sys.argv[2])) > 1e-6)' "$got" "${DUMPED[$place]}" ||
    fail "$place: prometheus has $got V, --dump read ${DUMPED[$place]} V"
done
PART1=$((SECONDS - SIM_STARTED))
[ $PART1 -lt $MUTE_AFTER ] || fail "the first part took longer than the mute's ${MUTE_AFTER} s"

# B2 leaves the bus.
wait_until "B2 down" $((MUTE_AFTER + 20)) value_is 'max(pmbus_up{address="B2"})' 0
value_is 'pmbus_up{address="B0"}' 1 || fail "B0 went down with B2"
first=$(query 'timestamp(pmbus_output_voltage_volts{address="B0"})' | awk '{print $3}')
newer() { python3 -c 'import sys; sys.exit(not float(sys.argv[1]) > float(sys.argv[2]))' \
  "$(query 'timestamp(pmbus_output_voltage_volts{address="B0"})' | awk '{print $3}')" "$first"; }
wait_until "B0's samples going on" 10 newer
# Its registers failed: they are left out, and counted.
http "http://127.0.0.1:$PORT/metrics" > "$WORK/after.txt"
! grep -q '^pmbus_output_voltage_volts{.*address="B2"' "$WORK/after.txt" || fail "B2's failed reading is served"
grep -q '^pmbus_output_voltage_volts{.*address="B0"' "$WORK/after.txt" || fail "B0's reading is gone"
grep -q '^pmbus_read_errors_total{.*address="B2",page="0",reason="nack"} [1-9]' "$WORK/after.txt" ||
  fail "B2's failed reads are not counted"
grep -q "port $(sim_port bus) online" "$WORK/serve.err" || fail "no online line"
echo "ok (first part $((PART1)) s): prometheus scraped both devices as --dump read them; B2 down alone after its mute"
