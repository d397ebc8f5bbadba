#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them, then sums up their ratios and memory figures
# against the targets.
# Usage: bench/run.sh [folder for the benchmarks' files]   (default: the temporary folder)
# Each benchmark makes its documents in code; none is a test, none runs in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PALIMOR_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench
export QT_QPA_PLATFORM=offscreen

report=$(mktemp)
trap 'rm -f "$report"' EXIT
for program in bench_archive bench_analysis bench_apercu bench_thumbnailer; do
  echo "== $program"
  "$build/bench/$program" "$@" | tee -a "$report"
  echo
done
# The window's cost at rest, once under Qt Quick's software renderer and once under OpenGL as
# Mesa draws it in software, in a real X server (skipped where xvfb-run is missing).
echo "== bench_window (software renderer)"
QT_QUICK_BACKEND=software "$build/bench/bench_window" "$@" | tee -a "$report"
echo
if command -v xvfb-run >/dev/null; then
  echo "== bench_window (OpenGL in an X server)"
  QT_QUICK_BACKEND=rhi QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/bench/bench_window" "$@" | sed 's/^ratio  /ratio  (OpenGL) /' | tee -a "$report"
  echo
fi
echo "== ratios (medians) and peak memory"
grep -E '^(ratio|memory)' "$report"
