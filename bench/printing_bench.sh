#!/usr/bin/env bash
# Printing figures: building a full page's text document, listing printers
# from a CUPS scheduler of the bench's own, and the main loop's longest stall
# while print commands run on worker threads.
# Usage: bench/printing_bench.sh [build folder] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-50}
bench="$build/printing_bench"
[[ -x "$bench" ]] || { echo "no $bench: build the printing_bench target first" >&2; exit 1; }
exec "$bench" "$rounds"
