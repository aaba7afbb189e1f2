#!/bin/sh
# Pictures of every page of the wizard as a new user walks it: the mode page,
# the file list with two files added, the target page and back, the progress
# and summary pages of their conversion, the link page with two links pasted,
# the progress page of their download and its summary; for the default
# edition and a minimal one. The walk runs on Qt's offscreen platform (no
# display needed) and saves one PNG per page.
#
#   sh scripts/screenshots.sh [FOLDER]     (default: build-screens/screenshots)
set -eu
cd "$(dirname "$0")/.."
if ! command -v cmake >/dev/null 2>&1 || ! command -v ninja >/dev/null 2>&1; then
  sh scripts/install-deps.sh
fi
BUILD=build-screens
OUT=${1:-$BUILD/screenshots}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target Screenshots_test
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
rm -f "$OUT"/*/*.png
# The walk checks each page as it goes (nothing past the window's edge, no
# label too narrow for its text); its verdict is printed, the pictures are
# kept either way.
status=0
QT_QPA_PLATFORM=offscreen CONVERTER_SCREENSHOTS_DIR="$OUT" "$BUILD/tests/Screenshots_test" || status=$?
echo "Screenshots in $OUT:"
(cd "$OUT" && ls -1 */*.png)
exit "$status"
