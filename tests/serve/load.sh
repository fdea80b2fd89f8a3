#!/usr/bin/env bash
# Load on loopback, bounded (load.py): 50 clients each scraping /metrics every
# 100 ms for LOAD_SECONDS (30), plus 5 slow clients that hold connections open
# with half-sent requests. No scrape may fail, polling goes on, and the
# exporter's memory stays flat. How much the load slows polling is a timing:
# bench/serve_bench.sh --load measures it.
source "$(dirname "$0")/lib.bash"
LOAD_SECONDS=${LOAD_SECONDS:-30}
start_sim bus supply=B0 paced
PORT=$(free_port)
start_serve "$PORT" --address B0 "$(sim_port bus)"
timeout $((LOAD_SECONDS + 60)) python3 "$(dirname "$0")/load.py" "$PORT" "$SERVE_PID" "$LOAD_SECONDS" || fail "under load"
echo "ok: load"
