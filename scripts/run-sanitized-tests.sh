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
# Every file with a report in it counts.
found=()
for report in "$reports"/*; do
    if [[ -s $report ]]; then
        found+=("$report")
    else
        echo "run-sanitized-tests: $report is empty (a process ended before writing to it)" >&2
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
