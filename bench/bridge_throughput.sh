#!/usr/bin/env bash
# Bridge round trips through the headless runner: N cheap commands
# (fileExists) written at once, so that many are in flight; prints commands
# per second. Usage: bench/bridge_throughput.sh [build folder] [count]
set -euo pipefail
build=${1:-build}
count=${2:-200000}
runner="$build/vandrel_bridge"
[[ -x "$runner" ]] || { echo "no $runner: build first" >&2; exit 1; }

input=$(mktemp)
trap 'rm -f "$input"' EXIT
python3 - "$count" > "$input" <<'PY'
import sys
for i in range(int(sys.argv[1])):
    print('{"command":"fileExists","id":%d,"arguments":["/tmp"]}' % i)
PY

start=$(date +%s.%N)
replies=$("$runner" < "$input" | wc -l)
end=$(date +%s.%N)
python3 - "$count" "$replies" "$start" "$end" <<'PY'
import sys
count, replies, start, end = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
seconds = end - start
print(f"bridge round trips: {replies}/{count} replies in {seconds:.2f} s = {replies / seconds:,.0f} commands/s")
PY
