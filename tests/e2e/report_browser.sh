#!/usr/bin/env bash
# --report in a real browser: a --log record of the simulator with a warning
# set by a write and cleared by Clear Faults and a Vout Command write in the
# middle, made into a page, opened in headless chromium with no network.
# Checks: the status change rows in the record; from chromium's DOM, every
# chart drawn with data, its axes titled, the warning's shading and the
# write's line at the x of their times, the write's text to hover, every line
# and shade in the legend; from its screenshot, the same proportions on the
# screen and equal readings both in sight; and no request leaving the page (a
# hostile event row aims at a local server that must hear nothing;
# chromium's network log has no URL but the page's, chromium's own background
# requests aside). Then a --dump record of two supplies of two pages each:
# a line of each quantity per device and page, named in the legend, and the
# status bits' intervals of each. Skips (77) when chromium is not installed.
# Usage: report_browser.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
if [[ -z "$CHROMIUM" ]]; then
  echo "report_browser e2e: skipped, chromium is not installed"
  exit 77
fi
LOG="$WORK/burn-in.csv"
PAGE="$WORK/burn-in.html"

# Register $1 set to $2 (empty: a command) with Enter.
enter_value() {
  click_register "$1"
  wait_until "the selection of $1" edit_name_is "$1"
  [[ -z "$2" ]] || t send-keys -t e2e -l "$2"
  t send-keys -t e2e Enter
}
more_cycles() {
  local cycles
  wait_until "the first cycle" polled_cycles_reach 1
  cycles=$(sim_count SAAD5SAB)
  wait_until "$1 more cycles" polled_cycles_reach $((cycles + $1))
}

start_terminal 108 41
start_sim
run_pmbusmon --log "$LOG" "$SIM_PORT"
wait_until "the screen" screen_has "Vout Command"
more_cycles 8
enter_value "Vout OV Warn Limit" 11
wait_until "the warning" value_is "Status Vout" 40
more_cycles 8
enter_value "Vout Command" 12.5
more_cycles 8
enter_value "Vout OV Warn Limit" 13.2
enter_value "Clear Faults" ""
wait_until "the warning cleared" value_is "Status Vout" 00
more_cycles 8
t send-keys -t e2e Escape
expect_status 0

# A local server that must hear nothing, and a hostile row aimed at it.
python3 - "$WORK/canary" > "$WORK/canary.port" <<'PY' &
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        open(sys.argv[1], "a").write(self.path + "\n")
        self.send_response(200); self.end_headers()
    def log_message(self, *args): pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
CANARY_PID=$!
trap 'kill $CANARY_PID 2>/dev/null; cleanup' EXIT
wait_until "the canary's port" test -s "$WORK/canary.port"
PORT=$(head -1 "$WORK/canary.port")
python3 - "$LOG" "$PORT" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
url = f"http://127.0.0.1:{sys.argv[2]}"
hostile = f'<img src="{url}/img"><script>fetch("{url}/fetch")</script><link rel=stylesheet href="{url}/css">'
with open(sys.argv[1], "a", newline="") as out:
    csv.writer(out, lineterminator="\r\n").writerow([rows[-1][0]] + [""] * (len(rows[0]) - 2) + [hostile])
PY

"$PMBUSMON" --report "$LOG" > "$WORK/report.out" 2>&1 || fail "--report: $(cat "$WORK/report.out")"
[[ -s "$PAGE" ]] || fail "no page beside the log"
# Page $1 in chromium, with the options after it.
browse() {
  local page=$1
  shift
  timeout 90 "$CHROMIUM" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$(mktemp -d -p "$WORK")" \
    "$@" "file://$page" 2> "$WORK/chromium.err"
}
browse "$PAGE" --log-net-log="$WORK/net.json" --enable-logging=stderr --v=0 --dump-dom > "$WORK/dom.html" ||
  fail "chromium: $(tail -5 "$WORK/chromium.err")"
# The page's console stays quiet: no script error, nothing refused by its
# Content-Security-Policy (its own style and script are allowed).
! grep -F ':CONSOLE' "$WORK/chromium.err" || fail "the page's console"
browse "$PAGE" --window-size=1200,2000 --hide-scrollbars --screenshot="$WORK/shot.png" > /dev/null ||
  fail "chromium screenshot: $(tail -5 "$WORK/chromium.err")"
sleep 0.5
[[ ! -e "$WORK/canary" ]] || fail "the page made requests: $(cat "$WORK/canary")"

python3 "$(dirname "$0")/report_check.py" "$LOG" "$WORK/dom.html" "$WORK/shot.png" "$WORK/net.json" "$PAGE" ||
  fail "the page in chromium"

# Two supplies of two pages each, read in turn.
RACK="$WORK/rack.csv"
"$PMBUSMON" --dump --every 0.2 --count 20 --format csv --address AA,B0 --page all sim:fast,supply=AA:2,supply=B0:2 \
  > "$RACK" 2> "$WORK/rack.err" || fail "--dump of the rack: $(cat "$WORK/rack.err")"
"$PMBUSMON" --report "$RACK" > "$WORK/report.out" 2>&1 || fail "--report of the rack: $(cat "$WORK/report.out")"
browse "$WORK/rack.html" --enable-logging=stderr --v=0 --dump-dom > "$WORK/rack-dom.html" ||
  fail "chromium: $(tail -5 "$WORK/chromium.err")"
! grep -F ':CONSOLE' "$WORK/chromium.err" || fail "the rack page's console"
browse "$WORK/rack.html" --window-size=1200,1400 --hide-scrollbars --screenshot="$WORK/rack.png" > /dev/null ||
  fail "chromium screenshot: $(tail -5 "$WORK/chromium.err")"
python3 "$(dirname "$0")/report_rack_check.py" "$RACK" "$WORK/rack-dom.html" "$WORK/rack.png" ||
  fail "the rack's page in chromium"
echo "report_browser e2e: ok"
