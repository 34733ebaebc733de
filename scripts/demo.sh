#!/bin/sh
# Starts the simulated Zent server with its built-in gateway and the service on
# loopback, shows a search and a configuration read through the command-line
# client, starts the web front end qvweb (when built) and prints its address,
# and keeps them running in the foreground until Ctrl-C.
#   QV_BUILD   build directory            (default: build)
#   QV_PORT    service port               (default: 3012)
#   ZENT_PORT  simulated Zent server port (default: 3011)
#   WEB_PORT   qvweb's port               (default: 8080)
set -eu
cd "$(dirname "$0")/.."
# demo.sh --knxip: the same through zentd and gateways on KNXnet/IP.
[ "${1:-}" = "--knxip" ] && exec ./scripts/demo-knxip.sh
build=${QV_BUILD:-build}
port=${QV_PORT:-3012}
zport=${ZENT_PORT:-3011}
wport=${WEB_PORT:-8080}
for exe in zentsim qveibnetipd qvxml; do
  [ -x "$build/$exe" ] || { echo "demo: $build/$exe is missing; build first" >&2; exit 2; }
done

pids=""
stop() {
  trap - INT TERM EXIT
  [ -n "$pids" ] && kill $pids 2>/dev/null
  wait 2>/dev/null || true
  echo
  echo "demo: zentsim, qveibnetipd and qvweb stopped."
}
trap stop INT TERM EXIT

"$build/zentsim" --listen "127.0.0.1:$zport" &
pids="$!"
"$build/qveibnetipd" "cemiip=127.0.0.1:$port" "czentip=127.0.0.1:$zport" log=7 &
pids="$pids $!"

# Wait (bounded) until the service answers.
tries=0
until "$build/qvxml" --server "127.0.0.1:$port" search >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -ge 20 ]; then
    echo "demo: the service did not come up on 127.0.0.1:$port (see $build/cemi.log)" >&2
    exit 1
  fi
  sleep 0.5
done

echo
echo "\$ qvxml search"
"$build/qvxml" --server "127.0.0.1:$port" search
echo
echo "\$ qvxml get sim-gateway-1 192.168.1.10 3671"
"$build/qvxml" --server "127.0.0.1:$port" get sim-gateway-1 192.168.1.10 3671

# The web front end, with its versions under the build directory.
if [ -x "$build/qvweb" ]; then
  "$build/qvweb" --listen "127.0.0.1:$wport" --service "127.0.0.1:$port" --data "$build/qvweb-demo-data" &
  pids="$pids $!"
  sleep 0.5
fi
echo
echo "demo: zentsim listens on 127.0.0.1:$zport and qveibnetipd on 127.0.0.1:$port; the service logs to $build/cemi.log."
if [ -x "$build/qvweb" ]; then
  echo "demo: the web front end is at http://127.0.0.1:$wport/ (open it in a browser on this machine)."
fi
echo "demo: try '$build/qvxml --server 127.0.0.1:$port --help' in another shell. Press Ctrl-C to stop them all."
wait
