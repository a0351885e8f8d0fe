#!/usr/bin/env bash
# Installs what is missing (test tools included), builds everything into
# build/ and runs every test. Extra arguments go to ctest, e.g. -R settings.
# Usage: scripts/run-tests.sh [ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/install-deps.sh" --test
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)"
cd "$root/build"
# Generous: the window tests start real browsers on a machine that may be busy.
ctest --output-on-failure --timeout 900 "$@"
