#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running, testing and packaging the console need
# (the last line: manual pages, the guide's HTML, and the package's checks, scripts/check-deb.sh).
# Idempotent: when every package is already installed it only checks and returns.
#   install-deps.sh          install what is missing
#   install-deps.sh --list   print the package list, one name per line, and do nothing else
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-svg-dev qt6-translations-l10n
  qt6-websockets-dev libqt6sql6-sqlite chromium
  libgl-dev libqt6opengl6-dev libxkbcommon-dev qcoro-qt6-dev libserialport-dev libbenchmark-dev
  util-linux mount xvfb xauth
  clang libclang-rt-14-dev llvm
  help2man cmark gzip file lintian desktop-file-utils appstream mmdebstrap
)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: install-deps.sh [--list]" >&2
  exit 2
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO="sudo -n"
  else
    echo "install-deps: cannot install ${missing[*]}: not root and no password-less sudo." >&2
    echo "install-deps: run as root, or install those Debian packages first." >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -qq; then
  echo "install-deps: apt-get update failed; check the network and the apt sources." >&2
  exit 1
fi
if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  echo "install-deps: apt-get install failed for: ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: done"
