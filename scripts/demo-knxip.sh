#!/bin/sh
# The whole chain on loopback: zentsim puts two virtual gateways on KNXnet/IP
# at 127.0.0.2 and 127.0.0.3, zentd (the Zent server for real networks, here
# allowed to reach loopback only) serves the service, and qvxml searches and
# reads a configuration through it. Runs in the foreground until Ctrl-C
# (QV_DEMO_ONCE=1: stops after showing). Also started by demo.sh --knxip.
#   QV_BUILD    build directory                       (default: build)
#   QV_PORT     service port                          (default: 3012)
#   ZENT_PORT   zentd's port                          (default: 3011)
#   KNXIP_PORT  the gateways' KNXnet/IP port          (default: 3671)
set -eu
cd "$(dirname "$0")/.."
build=${QV_BUILD:-build}
port=${QV_PORT:-3012}
zport=${ZENT_PORT:-3011}
kport=${KNXIP_PORT:-3671}
for exe in zentsim zentd qveibnetipd qvxml; do
  [ -x "$build/$exe" ] || { echo "demo: $build/$exe is missing; build first" >&2; exit 2; }
done
dir=$(mktemp -d /tmp/qv-demo-knxip-XXXXXX)
cat >"$dir/gateways.ini" <<INI
[gateway]
name = Office
ip = 127.0.0.2
port = $kport

[gateway]
name = Workshop
ip = 127.0.0.3
port = $kport
content = empty
INI

pids=""
stop() {
  trap - INT TERM EXIT
  [ -n "$pids" ] && kill $pids 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$dir"
  echo
  echo "demo: zentsim, zentd and qveibnetipd stopped."
}
trap stop INT TERM EXIT

"$build/zentsim" --listen 127.0.0.1:0 --config "$dir/gateways.ini" --knxip &
pids="$!"
"$build/zentd" --listen "127.0.0.1:$zport" --only-loopback --interface lo \
  --search-unicast "127.0.0.2:$kport,127.0.0.3:$kport" --search-time 1 &
pids="$pids $!"
"$build/qveibnetipd" "cemiip=127.0.0.1:$port" "czentip=127.0.0.1:$zport" log=2 &
pids="$pids $!"

tries=0
until "$build/qvxml" --server "127.0.0.1:$port" search >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -ge 20 ]; then
    echo "demo: the chain did not come up (is a port in use?)" >&2
    exit 1
  fi
  sleep 0.5
done

echo
echo "\$ qvxml search                      # qveibnetipd -> zentd -> KNXnet/IP search"
"$build/qvxml" --server "127.0.0.1:$port" search
echo
echo "\$ qvxml get Office 127.0.0.2 $kport    # one KNXnet/IP device management connection"
"$build/qvxml" --server "127.0.0.1:$port" get Office 127.0.0.2 "$kport" | head -12
echo "..."
echo
echo "demo: qveibnetipd on 127.0.0.1:$port -> zentd on 127.0.0.1:$zport -> gateways on 127.0.0.2:$kport and 127.0.0.3:$kport."
[ "${QV_DEMO_ONCE:-0}" = 1 ] && exit 0
echo "demo: Press Ctrl-C to stop."
wait
