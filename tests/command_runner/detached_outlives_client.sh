#!/usr/bin/env bash
# A program that runCommand starts detached keeps running after the client
# (here the headless runner) has exited, in a session of its own, holding
# none of the client's streams; and it still finishes its work.
# Usage: detached_outlives_client.sh path/to/vandrel_bridge
set -euo pipefail
bridge=$1
work=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill -KILL -- "-$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$work/worker" <<'EOF'
#!/bin/sh
echo $$ > pid.tmp && mv pid.tmp pid
echo "to nowhere"
while [ ! -e go ]; do sleep 0.05; done
echo finished > done
EOF
chmod +x "$work/worker"

# The substitution waits until every holder of the runner's standard output
# has closed it: a detached program that kept it would hold this up.
envelope=$(printf '{"command":"runCommand","id":7,"arguments":["./worker","%s",false]}' "$work")
started=$(date +%s)
reply=$(printf '%s\n' "$envelope" | timeout 20 "$bridge")
[[ "$reply" == "window.flutterCallback('runCommand', {\"result\":null}, '7');" ]] || fail "reply: $reply"
(( $(date +%s) - started < 10 )) || fail "the runner did not exit promptly"

for _ in $(seq 200); do [[ -s "$work/pid" ]] && break; sleep 0.05; done
[[ -s "$work/pid" ]] || fail "the program never started"
pid=$(cat "$work/pid")

kill -0 "$pid" 2>/dev/null || fail "the program did not outlive the client"
[[ "$(ps -o sid= -p "$pid" | tr -d ' ')" == "$pid" ]] || fail "the program has no session of its own"
for fd in 0 1 2; do
  [[ "$(readlink "/proc/$pid/fd/$fd")" == /dev/null ]] || fail "descriptor $fd leads to $(readlink "/proc/$pid/fd/$fd")"
done

touch "$work/go"
for _ in $(seq 200); do [[ -e "$work/done" ]] && break; sleep 0.05; done
[[ "$(cat "$work/done" 2>/dev/null)" == finished ]] || fail "the program did not finish its work"
echo "PASS: the detached program outlived the client"
