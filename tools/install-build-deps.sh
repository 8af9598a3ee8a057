#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (bookworm). Run as root, or with sudo.
set -euo pipefail
SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  g++ cmake ninja-build pkg-config file \
  qt6-base-dev qt6-image-formats-plugins qt6-qpa-plugins libqt6svg6 libdeflate-dev zlib1g-dev libjpeg62-turbo-dev \
  libgtest-dev libgmock-dev libbenchmark-dev make \
  python3 python3-pil \
  clang libclang-rt-14-dev \
  valgrind libtiff-dev \
  gcc-avr avr-libc binutils-avr gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi \
  bash-completion zsh \
  devscripts \
  xvfb xauth xdotool dbus-daemon at-spi2-core python3-pyatspi
