# Helpers of the exporter's end-to-end checks: the built pmbusmon serving on
# loopback, a free TCP port, HTTP with curl, all bounded in time.
#   $1 pmbusmon  $2 pmbus-adapter-sim
set -euo pipefail
PMBUSMON=$(realpath "$1")
ADAPTER_SIM=$(realpath "$2")
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$WORK"/*.err; do [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}
# wait_until WHAT SECONDS COMMAND...: polls COMMAND every 0.1 s.
wait_until() {
  local what=$1 limit=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# start_sim NAME OPTION...: a pmbus-adapter-sim; its port's path in $WORK/NAME.port.
start_sim() {
  local name=$1
  shift
  "$ADAPTER_SIM" "$@" > "$WORK/$name.port" 2> "$WORK/$name.err" &
  PIDS+=($!)
  wait_until "simulator $name" 10 test -s "$WORK/$name.port"
}
sim_port() { head -1 "$WORK/$1.port"; }
# start_serve PORT ARG...: pmbusmon --serve 127.0.0.1:PORT ARG..., ready when /metrics answers.
start_serve() {
  local port=$1
  shift
  "$PMBUSMON" --serve "127.0.0.1:$port" "$@" 2> "$WORK/serve.err" &
  SERVE_PID=$!
  PIDS+=($SERVE_PID)
  wait_until "the exporter" 10 curl -sf -o /dev/null --max-time 2 "http://127.0.0.1:$port/metrics"
}
http() { curl -s --max-time 5 "$@"; }

# Debian's prometheus scraping the exporter on $PORT over TLS (the CA in
# $WORK/ca.crt) as user prometheus with the password in $WORK/password, every
# $1 (3s, 1s...); its query API on $PROM_PORT.
start_tls_prometheus() {
  PROM_PORT=$(free_port)
  cat > "$WORK/prometheus.yml" <<YAML
global:
  scrape_interval: $1
  scrape_timeout: $1
scrape_configs:
  - job_name: pmbus
    scheme: https
    tls_config:
      ca_file: $WORK/ca.crt
    basic_auth:
      username: prometheus
      password_file: $WORK/password
    static_configs:
      - targets: ['127.0.0.1:$PORT']
YAML
  prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
    --web.listen-address="127.0.0.1:$PROM_PORT" --log.level=warn 2> "$WORK/prometheus.err" &
  PIDS+=($!)
}
