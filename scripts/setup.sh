#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need.
# Safe to run again: only what is missing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev qt6-image-formats-plugins
  libqt6svg6 libgl-dev
  qcoro-qt6-dev
  libdcmtk-dev dcmtk libssl-dev openssl libopenjp2-7-dev
  libsqlite3-dev
  qtkeychain-qt6-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libzip-dev
  libbenchmark-dev
  orthanc
  ffmpeg
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  poppler-utils
  python3-pydicom
  dicom3tools
)
# npm may come with a nodejs of another origin; ask for Debian's only when missing.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Orthanc's package starts a service on install; keep it from doing so.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Typefaces, embedded as resources at build time when present.
if command -v npm >/dev/null 2>&1; then
  if [ ! -d third_party/fonts/node_modules/@expo-google-fonts/outfit ] || \
     [ ! -d third_party/fonts/node_modules/@expo-google-fonts/readex-pro ]; then
    mkdir -p third_party/fonts
    (cd third_party/fonts && \
      npm install --no-audit --no-fund --silent --prefix . \
        @expo-google-fonts/outfit @expo-google-fonts/readex-pro >/dev/null 2>&1) || \
      echo "setup: typefaces not installed; the default family is used"
  fi
fi
