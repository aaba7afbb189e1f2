#!/bin/sh
# Installs everything needed to build, run and test on Debian 12.
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config libavcodec-extra libavcodec-dev libavformat-dev \
libavutil-dev libswscale-dev libswresample-dev libavfilter-dev libpostproc-dev qt6-base-dev \
qt6-multimedia-dev libgl-dev libgtest-dev libgmock-dev xvfb xauth locales"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y $PACKAGES
