#!/usr/bin/env bash
# Abuse on loopback, bounded (abuse.py): 200 idle clients, 200 sending a
# request's head a byte a second and 200 scraping back to back, from three
# other loopback addresses, for ABUSE_SECONDS (20). Every scrape of a
# well-behaved client from 127.0.0.1 must be answered in full within a
# scrape timeout, and the exporter's memory must stay bounded. How fast it
# answers is a timing: bench/serve_bench.sh --abuse measures it.
source "$(dirname "$0")/lib.bash"
ABUSE_SECONDS=${ABUSE_SECONDS:-20}
ulimit -n 8192 2>/dev/null || ulimit -n "$(ulimit -Hn)"
start_sim bus supply=B0 paced
PORT=$(free_port)
start_serve "$PORT" --address B0 "$(sim_port bus)"
timeout $((ABUSE_SECONDS + 60)) python3 "$(dirname "$0")/abuse.py" "$PORT" "$ABUSE_SECONDS" || fail "under abuse"
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVE_PID/status")
[ "$rss_kb" -lt 65536 ] || fail "the exporter holds ${rss_kb} kB after the abuse"
kill -0 "$SERVE_PID" || fail "the exporter is gone"
echo "ok: abuse (RSS ${rss_kb} kB)"
