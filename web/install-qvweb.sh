#!/bin/sh
# Installs qvweb as the systemd unit qvweb.service, or removes it.
#   install-qvweb.sh EXECUTABLE [QVWEB OPTIONS...]   write and enable the unit
#   install-qvweb.sh --uninstall                     disable and remove it
# EXECUTABLE is the absolute path of the installed qvweb (for example
# /opt/qveibnetip/qvweb); the options are qvweb's own (--listen, --service,
# --allow; --data defaults to /var/lib/qvweb). QV_SYSTEMD_DIR writes the unit
# elsewhere than /etc/systemd/system (systemctl is then not called).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=${QV_SYSTEMD_DIR:-/etc/systemd/system}
unit="$dir/qvweb.service"
wants="$dir/multi-user.target.wants/qvweb.service"

reload() {
  if [ -z "${QV_SYSTEMD_DIR:-}" ] && [ -d /run/systemd/system ]; then systemctl daemon-reload; fi
}

if [ "${1:-}" = "--uninstall" ]; then
  [ -e "$unit" ] || { echo "install-qvweb: there is no $unit" >&2; exit 1; }
  rm -f "$wants" "$unit"
  reload
  echo "install-qvweb: removed $unit"
  exit 0
fi

[ $# -ge 1 ] || { echo "usage: install-qvweb.sh EXECUTABLE [QVWEB OPTIONS...] | --uninstall" >&2; exit 2; }
exe=$1
shift
case "$exe" in
  /*) ;;
  *) echo "install-qvweb: give the executable's absolute path" >&2; exit 2 ;;
esac
[ -x "$exe" ] || { echo "install-qvweb: $exe is not an executable" >&2; exit 2; }
"$exe" --help >/dev/null || { echo "install-qvweb: $exe does not run" >&2; exit 2; }

# Each word double-quoted for systemd; '%' would start a specifier.
quote() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"]/\\&/g' -e 's/%/%%/g')"
}
line=$(quote "$exe")
for word in "$@"; do
  case "$word" in
    *"
"*) echo "install-qvweb: an option holds a line break" >&2; exit 2 ;;
  esac
  line="$line $(quote "$word")"
done

mkdir -p "$dir/multi-user.target.wants"
tmp=$(mktemp "$dir/.qvweb.service.XXXXXX")
sed "s|@EXEC_START@|$(printf '%s' "$line" | sed 's/[|&\\]/\\&/g')|" "$here/qvweb.service.in" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$unit"
ln -sf "$unit" "$wants"
reload
echo "install-qvweb: wrote $unit; start it with: systemctl start qvweb"
