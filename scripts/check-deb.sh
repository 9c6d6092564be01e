#!/usr/bin/env bash
# Checks the console's Debian package (default: the one in dist/, written by make-deb.sh):
#   - lintian reports no error;
#   - desktop-file-validate accepts the desktop entry and appstreamcli (--no-net) the metainfo;
#   - in a clean Debian 12 root made here by mmdebstrap from Debian's mirrors, apt installs it with
#     its dependencies, the three programs answer --version, `ombrevo-cli --simulate --json scan`
#     finds the simulated rack's channels from /usr/bin, and `apt-get remove` leaves no file of
#     the package behind; removing the dependencies apt pulled in then gives the root back as it
#     was before the install (apart from apt's and dpkg's own records, caches and logs).
# Prints how long each step took. Needs root (or an unprivileged user namespace for mmdebstrap).
#
#   check-deb.sh [DEB]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
  echo "usage: check-deb.sh [DEB]" >&2
  exit 2
fi
if [ $# -eq 1 ]; then
  deb=$1
else
  debs=(dist/ombrevo_*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "check-deb: expected one dist/ombrevo_*.deb (run scripts/make-deb.sh), found: ${debs[*]}" >&2
    exit 2
  fi
  deb=${debs[0]}
fi
deb=$(realpath "$deb")
version=$(dpkg-deb --field "$deb" Version)
start=$(date +%s)
step=$start
took() {
  local now
  now=$(date +%s)
  echo "check-deb: $1 ($((now - step)) s)"
  step=$now
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "check-deb: lintian $(basename "$deb")"
lintian --fail-on error --no-tag-display-limit "$deb"
took "lintian: no error"

dpkg-deb --extract "$deb" "$tmp/tree"
desktop-file-validate "$tmp/tree/usr/share/applications/ombrevo.desktop"
metainfo=("$tmp"/tree/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "${metainfo[@]}"
took "desktop entry and metainfo valid"

# The steps inside the root. The file lists leave out what apt and dpkg keep for themselves and
# the kernel's file systems.
cat >"$tmp/in-root.sh" <<'EOF'
set -eu
deb=/tmp/$1
version=$2
export DEBIAN_FRONTEND=noninteractive
files() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log \) -prune -o -print | sort
}
files >/tmp/before
apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt-install.log 2>&1 || { cat /tmp/apt-install.log; exit 1; }
echo "in the root: installed $(dpkg-query -W -f='${Package} ${Version}' ombrevo) with $(grep -c '^Setting up' /tmp/apt-install.log) packages"
for program in ombrevo ombrevo-cli ombrevo-sim; do
  answer=$("/usr/bin/$program" --version)
  if [ "$answer" != "$program $version" ]; then
    echo "in the root: $program --version answered '$answer', expected '$program $version'" >&2
    exit 1
  fi
done
echo "in the root: the three programs answer --version with $version"
cd /tmp
ombrevo-cli --simulate --json scan >/tmp/scan.json 2>/tmp/scan.err || { cat /tmp/scan.err; exit 1; }
channels=$(grep -o '"address"' /tmp/scan.json | wc -l)
if [ "$channels" -lt 1 ]; then
  echo "in the root: ombrevo-cli --simulate --json scan found no channel:" >&2
  cat /tmp/scan.json /tmp/scan.err >&2
  exit 1
fi
echo "in the root: ombrevo-cli --simulate --json scan found $channels channels: $(head -c 200 /tmp/scan.json)..."
dpkg-query -L ombrevo | grep -vx '/\.' | sort >/tmp/owned
apt-get remove -y -q ombrevo >/dev/null
left=$(comm -23 /tmp/owned /tmp/before | while read -r path; do [ ! -e "$path" ] || echo "$path"; done)
if [ -n "$left" ]; then
  echo "in the root: apt-get remove left files of the package behind:" >&2
  echo "$left" >&2
  exit 1
fi
echo "in the root: apt-get remove left none of the package's $(comm -23 /tmp/owned /tmp/before | wc -l) paths"
apt-get autoremove --purge -y -q >/dev/null
files >/tmp/after
if ! diff -u /tmp/before /tmp/after; then
  echo "in the root: after removing the package and its dependencies the root differs from before the install" >&2
  exit 1
fi
echo "in the root: after autoremove the root is as it was before the install"
EOF

echo "check-deb: installing in a clean Debian 12 root"
mmdebstrap --quiet --variant=apt --mode=auto \
  --customize-hook="copy-in $deb $tmp/in-root.sh /tmp" \
  --customize-hook="chroot \"\$1\" sh /tmp/in-root.sh $(basename "$deb") $version" \
  bookworm /dev/null \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"
took "installed, run and removed in a clean Debian 12 root"
echo "check-deb: $(basename "$deb") passed in $(( $(date +%s) - start )) s"
