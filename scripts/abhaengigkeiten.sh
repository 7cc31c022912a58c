#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: asks apt only for what is missing.
set -euo pipefail

pakete=(
  build-essential cmake pkg-config git lld
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev libtbb-dev
  xvfb xauth x11-utils x11-xkb-utils imagemagick xdotool xclip
  xserver-xorg-core xserver-xorg-video-dummy
  libsdl2-dev libgl-dev libegl-dev libopengl-dev libgl1-mesa-dri libglx-mesa0 libegl-mesa0
  libx11-dev libxcb1-dev libxcb-randr0-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxtst-dev libxi-dev libxss-dev libxkbcommon-dev
  libx264-dev libx265-dev libavcodec-dev libavutil-dev libavformat-dev libswscale-dev ffmpeg
  libfontconfig-dev libfreetype-dev fonts-dejavu-core fonts-noto-cjk libicu-dev
  libsystemd-dev dbus-daemon
  iproute2 util-linux
  pulseaudio libpulse-dev
  libcanberra-dev libcanberra-pulse sound-theme-freedesktop
  clang libclang-rt-14-dev nlohmann-json3-dev
)

fehlend=()
for p in "${pakete[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    fehlend+=("$p")
  fi
done

if [ ${#fehlend[@]} -eq 0 ]; then
  exit 0
fi

echo "Installiere: ${fehlend[*]}"
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -q
$sudo_cmd apt-get install -y -q --no-install-recommends "${fehlend[@]}"
