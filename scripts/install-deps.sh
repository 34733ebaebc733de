#!/bin/sh
# Installs the build and test dependencies from Debian's packages (run as root).
set -e
packages="build-essential cmake pkg-config libxml2-dev libucommon-dev libgtest-dev libgmock-dev python3 valgrind"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi

# KNXnet/IP test peers: tshark checks every frame, knxd is a real KNXnet/IP
# server. Both run only inside the tests (knxd in a private network
# namespace), so the knxd package must not leave a service of its own running.
peers="tshark knxd knxd-tools"
missing=""
for p in $peers; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  # No setuid dumpcap: the tests read files or capture as root.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  # Keep the packages' services from starting while they are installed.
  own_policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    own_policy=yes
  fi
  apt-get update
  apt-get install -y --no-install-recommends $missing || { [ -n "$own_policy" ] && rm -f /usr/sbin/policy-rc.d; exit 1; }
  [ -n "$own_policy" ] && rm -f /usr/sbin/policy-rc.d
fi
# Whatever happened at install time: knxd's units stay disabled and stopped.
if command -v systemctl >/dev/null 2>&1; then
  systemctl disable knxd.service knxd.socket >/dev/null 2>&1 || true
  systemctl stop knxd.service knxd.socket >/dev/null 2>&1 || true
fi
if [ -x /etc/init.d/knxd ]; then
  /etc/init.d/knxd stop >/dev/null 2>&1 || true
fi

# knxultimate (discovery client peer), pinned by its lockfile; its native
# serial-port build is not needed for discovery and is skipped.
if command -v npm >/dev/null 2>&1; then
  peers_dir="$(dirname "$0")/../tests/knxip/knxultimate"
  if [ ! -d "$peers_dir/node_modules/knxultimate" ]; then
    (cd "$peers_dir" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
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
