#!/bin/sh
# Runs a command inside a private network namespace that holds only the
# loopback interface, up, with multicast on and 224.0.0.0/4 routed over it
# (source 127.0.0.1, which a multicast sender asks the kernel for), so that
# KNXnet/IP multicast (224.0.23.12) and every other packet of the command stay
# on this machine. Needs root (or unprivileged user namespaces).
#
#   scripts/netns-run.sh COMMAND [ARG...]
#
# Exit status: the command's; 125 when the namespace cannot be made.
if [ "$1" = "--inside" ]; then
  shift
  ip link set lo up && ip link set lo multicast on &&
    ip route add 224.0.0.0/4 dev lo src 127.0.0.1 || {
    echo "$0: cannot set up loopback in the namespace" >&2
    exit 125
  }
  exec "$@"
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
command -v unshare >/dev/null 2>&1 || { echo "$0: unshare is missing" >&2; exit 125; }
command -v ip >/dev/null 2>&1 || { echo "$0: ip is missing" >&2; exit 125; }
userns=""
[ "$(id -u)" -eq 0 ] || userns="--map-root-user"
# A namespace that cannot be made is reported as such, not as the command's failure.
unshare --net $userns true 2>/dev/null || {
  echo "$0: cannot make a network namespace" >&2
  exit 125
}
exec unshare --net $userns sh "$0" --inside "$@"
