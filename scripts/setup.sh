#!/usr/bin/env bash
# Installs what the service needs to build and run its tests on Debian 12. No prompts.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-websockets-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # real clients of the hostile-input tests, and the fuzzers' and sanitizers' compiler
  curl chromium clang libclang-rt-14-dev
  # the SIP library and its peer in tests
  liblinphone-dev sip-tester kamailio
  # the TLS registrar of the transport tests, and the certificates they make for it
  kamailio-tls-modules openssl
  # the TURN relay of the NAT traversal tests, and the private networks (ip netns) a relayed call crosses
  coturn iproute2
  # the SIP library's sound devices (PulseAudio, else ALSA), and the tests' virtual headset
  libpulse-dev libasound2-dev pulseaudio pulseaudio-utils
  # the headset benchmark's third user agent, through ALSA's PulseAudio plugin
  baresip-core libasound2-plugins
  # recordings for the recognition tests, and the .ogg conversion of the recognition test window
  espeak-ng sox ffmpeg
  # a display of its own for the window and clipboard tests: the X server, another program that
  # copies, keys pressed as a user would, screenshots, and a font with the window's Chinese texts
  xvfb xclip xdotool imagemagick fonts-wqy-microhei
  # the Debian packages: their runtime dependencies (dpkg-shlibdeps) and their checks
  dpkg-dev lintian desktop-file-utils systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
