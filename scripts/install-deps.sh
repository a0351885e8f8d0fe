#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the client need.
# Only packages that are missing are installed, so a second run takes a second.
#   install-deps.sh          run-time and build packages
#   install-deps.sh --test   also the tools that the tests and benchmarks use
set -euo pipefail

runtime_packages=(
  libgtk-3-0 libwebkit2gtk-4.1-0 libsoup-3.0-0 libcups2 libhpdf-2.3.0 libserialport0
  libgl1-mesa-dri dbus dbus-x11 fonts-dejavu-core ca-certificates
)
build_packages=(
  cmake g++ make pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev nlohmann-json3-dev
  libcups2-dev libhpdf-dev libgtest-dev
)
test_packages=(
  xvfb xauth xdotool imagemagick socat cups cups-client cups-filters printer-driver-cups-pdf
  poppler-utils python3 surf procps iproute2 util-linux libserialport-dev
)

wanted=("${runtime_packages[@]}" "${build_packages[@]}")
[[ "${1:-}" == "--test" ]] && wanted+=("${test_packages[@]}")

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
