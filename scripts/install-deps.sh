#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the client needs. Safe to run again:
# when everything is installed it prints nothing and touches nothing. Every name must have a Debian 12
# candidate, or each run would try to install it again.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-5compat-dev libgl-dev python3
  zlib1g-dev libminiupnpc-dev
  famfamfam-flag-png adwaita-icon-theme
  miniupnpd iproute2 xvfb xauth x11-utils
  lame ffmpeg socat pv
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # miniupnpd asks about its WAN interface while installing; the tests configure it themselves.
  echo "miniupnpd miniupnpd/start_daemon boolean false" | debconf-set-selections 2>/dev/null || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
