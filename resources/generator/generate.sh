#!/bin/sh
# Redraws the program's pictures and sounds into resources/ (icons/,
# buttons/, sounds/, converter.qrc). The output is kept in the repository;
# run this after changing ArtGenerator.cpp and commit what changed.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
c++ -std=c++20 -O1 -fPIC -o "$out/artgen" "$here/ArtGenerator.cpp" $(pkg-config --cflags --libs Qt6Gui)
"$out/artgen" "$here/.."
