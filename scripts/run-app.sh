#!/bin/sh
# Builds the program and starts it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERTER_BUILD_TESTS=OFF
cmake --build build-release
if [ -x build-release/app/converter ]; then
  exec build-release/app/converter "$@"
else
  echo "The program was not built: see the messages above." >&2
  exit 1
fi
