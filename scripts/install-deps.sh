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

# qvweb: the HTTP server and JSON libraries, and Debian's Chromium for the
# browser tests (Node and npm come with the machine; npm ci installs the
# pinned playwright-core, which downloads no browser).
web_packages="libcpp-httplib-dev nlohmann-json3-dev chromium"
web_missing=""
for p in $web_packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || web_missing="$web_missing $p"
done
if [ -n "$web_missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $web_missing
fi
