#!/usr/bin/env bash
# --web-config: the exporter over HTTPS with basic authentication, scraped by
# Debian's prometheus with the right user and password; a request without
# them, or with a wrong password, gets 401 and nothing of the metrics; plain
# HTTP gets nothing. Then mutual TLS: a client without a certificate, or with
# one the client CA did not sign, gets nothing of the metrics. A file with a
# setting that is not supported is refused, status 2, before anything starts.
source "$(dirname "$0")/lib.bash"
command -v prometheus >/dev/null || fail "prometheus is not installed (Debian package prometheus)"
command -v openssl >/dev/null || fail "openssl is not installed"
cd "$WORK"
# A CA, the server's certificate for 127.0.0.1, a client's, and a stranger's.
certificate() {  # NAME SUBJECT ISSUER [EXTENSIONS]
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf '%s\n' "${4:-basicConstraints=CA:FALSE}" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -CAcreateserial -out "$1.crt" -days 2 \
    -extfile "$1.ext" 2>/dev/null || fail "certificate $1"
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj "/CN=pmbusmon test CA" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.crt -days 2 -subj "/CN=other" 2>/dev/null
certificate server localhost ca "subjectAltName=IP:127.0.0.1,DNS:localhost"
certificate client scraper ca "extendedKeyUsage=clientAuth"
certificate stranger stranger other-ca "extendedKeyUsage=clientAuth"
HASH=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("s3cret pass", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 6)))')
[[ $HASH == \$2b\$* ]] || fail "no bcrypt hash: $HASH"
cat > web.yml <<YAML
tls_server_config:
  cert_file: server.crt
  key_file: $WORK/server.key
basic_auth_users:
  prometheus: '$HASH'
YAML

PORT=$(free_port)
"$PMBUSMON" --serve "127.0.0.1:$PORT" --web-config web.yml --address B0 "sim:fast,supply=B0" 2> serve.err &
SERVE_PID=$!
PIDS+=($SERVE_PID)
URL=https://127.0.0.1:$PORT/metrics
TLS=(--cacert ca.crt)
wait_until "the exporter over HTTPS" 10 grep -q "serving https://127.0.0.1:$PORT/metrics" serve.err
code() { curl -s --max-time 5 -o "$WORK/body" -w '%{http_code}' "$@"; }
for auth in "" "-u prometheus:wrong" "-u nobody:s3cret pass" "-u prometheus:"; do
  # shellcheck disable=SC2086
  got=$(code "${TLS[@]}" ${auth:+"${auth%% *}"} ${auth:+"${auth#* }"} "$URL")
  [ "$got" = 401 ] || fail "'$auth' got $got, not 401"
  ! grep -q pmbus_ body || fail "'$auth' got metrics"
done
curl -s --max-time 5 -D head.txt -o /dev/null "${TLS[@]}" "$URL"
grep -qi '^www-authenticate: Basic realm="pmbusmon"' head.txt || fail "no WWW-Authenticate"
read_up() { grep -q '^pmbus_up{.*} 1' <<< "$(curl -s "${TLS[@]}" "$@" "$URL")"; }
wait_until "a reading" 10 read_up -u 'prometheus:s3cret pass'
[ "$(code "${TLS[@]}" -u 'prometheus:s3cret pass' "$URL")" = 200 ] || fail "the right password was refused"
[ "$(code "http://127.0.0.1:$PORT/metrics")" = 000 ] || fail "plain HTTP was answered"

# Debian's prometheus scrapes it over TLS with the password.
printf 's3cret pass' > password
start_tls_prometheus 1s
up() {
  curl -s --get --data-urlencode 'query=pmbus_up{address="B0"}' "http://127.0.0.1:$PROM_PORT/api/v1/query" |
    grep -q '"value":\[[0-9.]*,"1"\]'
}
wait_until "prometheus scraping over TLS with the password" 30 up
kill "$SERVE_PID"

# Mutual TLS: the client CA's certificates only.
cat > mtls.yml <<YAML
tls_server_config:
  cert_file: server.crt
  key_file: server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.crt
YAML
PORT=$(free_port)
"$PMBUSMON" --serve "127.0.0.1:$PORT" --web-config mtls.yml --address B0 "sim:fast,supply=B0" 2> mtls.err &
PIDS+=($!)
URL=https://127.0.0.1:$PORT/metrics
wait_until "the exporter with client certificates" 10 grep -q "serving https://" mtls.err
wait_until "a reading over mutual TLS" 10 read_up --cert client.crt --key client.key
for client in "" "--cert stranger.crt --key stranger.key"; do
  # shellcheck disable=SC2086
  got=$(code "${TLS[@]}" $client "$URL")
  [ "$got" = 403 ] || [ "$got" = 000 ] || fail "client '$client' got $got"
  ! grep -q pmbus_ body || fail "client '$client' got metrics"
done

# Refused files: one line, status 2.
printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  min_version: TLS13\n' > unknown.yml
printf 'basic_auth_users:\n  prometheus: s3cret\n' > clear.yml
for file in unknown.yml clear.yml missing.yml; do
  status=0
  "$PMBUSMON" --serve "127.0.0.1:$(free_port)" --web-config "$file" sim:fast 2> refused.err || status=$?
  [ "$status" = 2 ] && [ "$(wc -l < refused.err)" = 1 ] && grep -q "^pmbusmon: .*$file" refused.err ||
    fail "$file: status $status, '$(cat refused.err)'"
done
echo "ok: HTTPS with basic authentication (prometheus scraped it), 401 without, mutual TLS, refused files"
