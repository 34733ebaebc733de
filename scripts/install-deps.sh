#!/bin/sh
# Installs the build and test dependencies from Debian's packages (run as root).
set -e
packages="build-essential cmake pkg-config libxml2-dev libucommon-dev libgtest-dev libgmock-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
