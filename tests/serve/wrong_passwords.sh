#!/usr/bin/env bash
# Wrong passwords do not stall the exporter (wrong_passwords.py): over HTTPS
# with basic authentication (bcrypt at cost 12, a good part of a second a
# check), 20 clients send wrong passwords back to back, first from 4 loopback
# addresses (more than two checks at once from one address: 429), then from
# 20 (the checks' queue full: 503). Meanwhile a well-behaved client with the
# right password gets every scrape answered with the metrics, a pair not yet
# checked is answered 200 (or, with the queue full, 503), every guess gets
# 401, 429 or 503 and nothing of the metrics, and Debian's prometheus,
# scraping over TLS with the password, never misses a scrape. The exporter
# stays up and its memory flat. How fast a scrape is answered meanwhile is a
# timing: bench/serve_bench.sh --passwords measures it.
source "$(dirname "$0")/lib.bash"
HERE=$(cd "$(dirname "$0")" && pwd)
command -v prometheus >/dev/null || fail "prometheus is not installed (Debian package prometheus)"
command -v openssl >/dev/null || fail "openssl is not installed"
GUESS_SECONDS=${GUESS_SECONDS:-10}
cd "$WORK"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj "/CN=pmbusmon test CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 -extfile server.ext \
  2>/dev/null || fail "server certificate"
hash() {
  python3 -W ignore -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 12)))' "$1"
}
cat > web.yml <<YAML
tls_server_config:
  cert_file: server.crt
  key_file: server.key
basic_auth_users:
  prometheus: '$(hash 's3cret pass')'
  late1: '$(hash 'late one')'
  late2: '$(hash 'late two')'
YAML

PORT=$(free_port)
"$PMBUSMON" --serve "127.0.0.1:$PORT" --web-config web.yml --address B0 "sim:fast,supply=B0" 2> serve.err &
SERVE_PID=$!
PIDS+=($SERVE_PID)
URL=https://127.0.0.1:$PORT/metrics
wait_until "the exporter over HTTPS" 10 grep -q "serving https://127.0.0.1:$PORT/metrics" serve.err
read_up() { grep -q '^pmbus_up{.*} 1' <<< "$(curl -s --cacert ca.crt -u 'prometheus:s3cret pass' "$URL")"; }
# The first scrape is checked in full, the later ones are remembered.
wait_until "a reading" 20 read_up

printf 's3cret pass' > password
start_tls_prometheus 3s
query() { curl -s --get --data-urlencode "query=$1" "http://127.0.0.1:$PROM_PORT/api/v1/query"; }
up() { query 'up{job="pmbus"}' | grep -q '"value":\[[0-9.]*,"1"\]'; }
wait_until "prometheus scraping over TLS with the password" 30 up
started=$SECONDS

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$SERVE_PID/status"; }
guess() {  # ADDRESSES LATE EXPECTED [OPTION]
  timeout $((GUESS_SECONDS + 60)) python3 "$HERE/wrong_passwords.py" "$PORT" "$GUESS_SECONDS" \
    prometheus 's3cret pass' --cafile ca.crt --clients 20 --addresses "$1" --late "$2" --expect "$3" ${4:+"$4"} ||
    fail "20 clients guessing from $1 addresses"
}
# From 4 addresses the guesses hold at most 8 of the 10 checks: a pair not yet
# checked always finds room.
guess 4 'late1:late one' 401,429
rss_first=$(rss)
# From 20 they keep the queue full: that pair may be told to come back (503),
# but never refused.
guess 20 'late2:late two' 401,503 --late-may-wait
rss_last=$(rss)
kill -0 "$SERVE_PID" || fail "the exporter is gone"
[ "$rss_last" -lt 65536 ] || fail "the exporter holds ${rss_last} kB after the guessing"
[ "$rss_last" -le $((rss_first + 4096)) ] || fail "the exporter grew from ${rss_first} to ${rss_last} kB"

# Every scrape of prometheus's during the guessing got the metrics.
span=$((SECONDS - started + 1))
value() { query "$1" | grep -o '"value":\[[0-9.]*,"[0-9]*"' | cut -d'"' -f4; }
scrapes=$(value "count_over_time(up{job=\"pmbus\"}[${span}s])")
[ "${scrapes:-0}" -ge 3 ] || fail "prometheus scraped ${scrapes:-no} times in ${span} s"
[ "$(value "min_over_time(up{job=\"pmbus\"}[${span}s])")" = 1 ] ||
  fail "prometheus missed scrapes: $(query "up{job=\"pmbus\"}[${span}s]")"
echo "ok: wrong passwords from 4 and 20 addresses, every good scrape answered, prometheus $scrapes scrapes," \
  "RSS ${rss_first} to ${rss_last} kB"
