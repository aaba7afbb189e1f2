#!/bin/sh
# Installs everything needed to build, run and test on Debian 12. When every
# package is installed already it does nothing (quick, and no network
# needed); when another package manager holds the package lock it waits for
# it instead of stopping.
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config libavcodec-extra libavcodec-dev libavformat-dev \
libavutil-dev libswscale-dev libswresample-dev libavfilter-dev libpostproc-dev qt6-base-dev \
qt6-multimedia-dev libgl-dev libgtest-dev libgmock-dev xvfb xauth locales electric-fence"
# How long to wait for another package manager, in seconds.
LOCK_WAIT=600

MISSING=""
for package in $PACKAGES; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then MISSING="$MISSING $package"; fi
done
if [ -z "$MISSING" ]; then exit 0; fi
echo "Installing:$MISSING"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# sudo does not pass the environment on.
APT="$SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$LOCK_WAIT"

# DPkg::Lock::Timeout covers dpkg's locks only; "apt-get update" stops at
# once when the package lists are locked, so it is tried again until the
# other package manager is done.
ERRORS=$(mktemp)
trap 'rm -f "$ERRORS"' EXIT
waited=0
while :; do
  if $APT update 2>"$ERRORS"; then
    cat "$ERRORS" >&2
    break
  fi
  cat "$ERRORS" >&2
  if ! grep -q "Could not get lock" "$ERRORS" || [ "$waited" -ge "$LOCK_WAIT" ]; then exit 1; fi
  echo "Waiting for the other package manager to finish..." >&2
  sleep 5
  waited=$((waited + 5))
done
# shellcheck disable=SC2086
$APT install -y $MISSING
