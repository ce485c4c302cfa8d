#!/usr/bin/env bash
# Runs the whole test suite of a sanitizer build (UPDATER_SANITIZE=ON) and
# fails when a test failed or any process the tests started, the project's
# programs included, wrote a sanitizer report.
#
#   scripts/run-sanitized-tests.sh BUILD_DIR [JOBS]
set -uo pipefail

build=${1:?usage: run-sanitized-tests.sh BUILD_DIR [JOBS]}
jobs=${2:-$(nproc)}
reports=$build/sanitizer-reports

rm -rf "$reports"
mkdir -p "$reports"
(cd "$build" && ctest -j "$jobs" --output-on-failure)
status=$?

shopt -s nullglob
# An empty file holds no report: its process ended (the kill tests end
# update runs with SIGKILL at any moment) before it wrote anything there.
# Nor does a file that only says the leak checker could not read a
# thread's registers: the process was killed while the checker, a task of
# its own that outlives the kill, looked at it on the way out. Every other
# file with a report in it counts.
killedDuringCheck='^==[0-9]+==Unable to get registers from thread [0-9]+\.$'
found=()
for report in "$reports"/*; do
    if [[ ! -s $report ]]; then
        echo "run-sanitized-tests: $report is empty (a process ended before writing to it)" >&2
    elif ! grep -Evq "$killedDuringCheck" "$report"; then
        echo "run-sanitized-tests: $report only says a process was killed during its leak check" >&2
    else
        found+=("$report")
    fi
done
if (( ${#found[@]} > 0 )); then
    echo "run-sanitized-tests: ${#found[@]} sanitizer report(s):" >&2
    for report in "${found[@]}"; do
        echo "==== $report" >&2
        cat "$report" >&2
    done
    exit 1
fi
exit $status
