#!/usr/bin/env bash
# Installs what is missing, builds the application and launches it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${PALIMOR_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel --target palimor
exec "$build/Palimor/palimor" "$@"
