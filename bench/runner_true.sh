#!/usr/bin/env bash
# runCommand throughput: many starts of /bin/true in flight at once through
# the headless runner, beside the same number of starts from a shell loop.
# Printed: the time of each run and commands per second.
# Usage: bench/runner_true.sh [build folder] [commands] [rounds]
set -euo pipefail
build=${1:-build}
count=${2:-1000}
rounds=${3:-3}
runner="$build/vandrel_bridge"
[[ -x "$runner" ]] || { echo "no $runner: build the vandrel_bridge target first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < count; i++)); do
  printf '{"command":"runCommand","id":%d,"arguments":["/bin/true"]}\n' "$i"
done > "$work/envelopes"

now() { date +%s.%N; }
rate() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%8.3f s  %8.0f commands/s", s, n / s }'; }

echo "$count starts of /bin/true, $rounds rounds"
for ((r = 1; r <= rounds; r++)); do
  start=$(now)
  "$runner" < "$work/envelopes" > "$work/replies"
  took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  answered=$(grep -c '"exitValue":0' "$work/replies" || true)
  [[ "$answered" == "$count" ]] || { echo "only $answered of $count commands succeeded" >&2; exit 1; }
  echo "runCommand via vandrel_bridge (all in flight)  $(rate "$took")"

  start=$(now)
  for ((i = 0; i < count; i++)); do /bin/true; done
  took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  echo "bash loop, one after another                  $(rate "$took")"
done
