#!/usr/bin/env bash
# Installs what is missing, builds the client into build/ and starts it.
# Usage: scripts/run-client.sh [client arguments]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)" --target vandrel_client

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-client.sh: warning: neither DISPLAY nor WAYLAND_DISPLAY is set; the window needs a display." >&2
  echo "Start it from a desktop session, or under a virtual one: xvfb-run -a scripts/run-client.sh" >&2
fi
exec "$root/build/vandrel_client" "$@"
