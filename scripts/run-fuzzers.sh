#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (the list is fuzz-targets.txt in the
# build directory): first over its corpus in the repository, the regression
# cases, then for a bounded time starting from that corpus. New inputs,
# findings and logs go below the build directory, never into the repository.
#
#   scripts/run-fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET] [PARALLEL_TARGETS]
#
# Exits non-zero when any target crashed, leaked, reported undefined
# behaviour, broke one of its checks, ran out of memory or timed out. A
# finding is a file in BUILD_DIR/fuzz-run/<target>/findings/: copy it into
# tests/fuzz/<target>/corpus/ under a name that says what it broke, and mend
# the code.
set -euo pipefail

build=${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS] [PARALLEL]}
seconds=${2:-30}
parallel=${3:-$(nproc)}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
list=$build/fuzz-targets.txt
work=$build/fuzz-run

if [[ ! -s $list ]]; then
    echo "run-fuzzers: no fuzz targets in $list (build the target 'fuzzers' first)" >&2
    exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

rm -rf "$work"
mkdir -p "$work/tmp"
# Each target makes its private directory here; one that crashed leaves it
# behind in the build tree rather than in the system's.
export TMPDIR=$work/tmp

# One target: the corpus, then the timed run. Everything goes to its log;
# the last line of the log says how it ended.
run_target() {
    local name=$1 program=$2
    local dir=$source_dir/tests/fuzz/$name
    local log=$work/$name.log
    local -a options=(-timeout=10 -rss_limit_mb=2048)
    [[ -f $dir/options ]] && mapfile -t -O ${#options[@]} options < "$dir/options"
    mkdir -p "$work/$name/new" "$work/$name/findings"
    options+=("-artifact_prefix=$work/$name/findings/")

    if ! "$program" "${options[@]}" "$dir"/corpus/* > "$log" 2>&1; then
        echo "FAILED on its corpus" >> "$log"
        return 1
    fi
    [[ -f $dir/dict ]] && options+=("-dict=$dir/dict")
    if ! "$program" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        "$work/$name/new" "$dir/corpus" >> "$log" 2>&1; then
        echo "FAILED while fuzzing" >> "$log"
        return 1
    fi
    echo "PASSED" >> "$log"
}

declare -A pids=()
names=()
while read -r name program; do
    [[ -n $name ]] || continue
    names+=("$name")
    while (( $(jobs -rp | wc -l) >= parallel )); do
        wait -n || true
    done
    run_target "$name" "$program" &
    pids[$name]=$!
done < "$list"

failed=0
passed=0
for name in "${names[@]}"; do
    wait "${pids[$name]}" || true
    log=$work/$name.log
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
    corpus=$(ls "$source_dir/tests/fuzz/$name/corpus" | wc -l)
    if [[ $(tail -n 1 "$log") == PASSED ]]; then
        echo "fuzz $name: passed ($corpus corpus files, then ${runs:-?} runs in ${seconds} s)"
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "fuzz $name: $(tail -n 1 "$log"); the log's end ($log):"
        tail -n 40 "$log" | sed 's/^/    /'
        ls "$work/$name/findings" | sed "s|^|    finding: $work/$name/findings/|"
    fi
done
echo "fuzz: $passed passed, $failed failed"
(( failed == 0 ))
