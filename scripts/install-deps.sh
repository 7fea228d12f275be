#!/usr/bin/env bash
# Installs what building and testing KELMORA needs on Debian 12, and nothing
# when it is all there already. Further package names given as arguments are
# installed too (the fuzzing and benchmark scripts name what they add).
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick nodejs openbox weston
  desktop-file-utils appstream
  dbus-daemon hunspell-en-us python3
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
