#!/usr/bin/env bash
# Builds the updater trusting a key of its own, as a vendor's build does,
# and runs the suites that sign files twice: without that key's private half
# (each signing test must skip, none may fail) and with it in
# UPDATER_TEST_PRIVATE_KEY (every test must run and pass; none may skip for
# want of the key).
#
#   scripts/run-vendor-key-tests.sh BUILD_DIR JOBS CMAKE_SETTINGS...
set -euo pipefail

build=${1:?usage: run-vendor-key-tests.sh BUILD_DIR JOBS CMAKE_SETTINGS...}
jobs=${2:?usage: run-vendor-key-tests.sh BUILD_DIR JOBS CMAKE_SETTINGS...}
shift 2
suites=(tst_crypto tst_download tst_engine tst_plan tst_ui tst_update_program tst_tools
        tst_verify tst_e2e tst_e2e_version tst_e2e_hostile tst_e2e_lock)
# The private network namespace the version tests run in.
targets=("${suites[@]}" updater-netns-run)
pattern="^($(IFS='|'; echo "${suites[*]}"))\$"
keys=$build/vendor-key
skipped="whose private half UPDATER_TEST_PRIVATE_KEY does not give"

# The key pair comes from the vendor's own tool, built first with whatever
# key the tree trusts at that moment.
cmake -S . -B "$build" "$@"
cmake --build "$build" -j "$jobs" --target update-keygen
if [[ ! -s $keys/private.key || ! -s $keys/public.key ]]; then
    rm -rf "$keys"
    mkdir -m 700 "$keys"
    "$build/tools/update-keygen" "$keys/private.key" "$keys/public.key"
fi
private_key=$(realpath "$keys/private.key")
cmake -S . -B "$build" "$@" -DUPDATER_PUBLIC_KEY="$(realpath "$keys/public.key")"
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

echo "== the signing suites without the key's private half"
(cd "$build" && env -u UPDATER_TEST_PRIVATE_KEY ctest -j "$jobs" --output-on-failure -R "$pattern")

echo "== the signing suites signing with the key's private half"
log=$build/vendor-key-tests.log
status=0
(cd "$build" && UPDATER_TEST_PRIVATE_KEY="$private_key" ctest -j "$jobs" --output-on-failure -V -R "$pattern") > "$log" 2>&1 || status=$?
tail -n 4 "$log"
if (( status != 0 )); then
    echo "run-vendor-key-tests: a suite failed with the key's private half given; see $log" >&2
    grep -B2 -A20 "FAIL!" "$log" | head -200 >&2 || true
    exit "$status"
fi
if grep -q "$skipped" "$log"; then
    echo "run-vendor-key-tests: tests skipped although the key's private half was given:" >&2
    grep "$skipped" "$log" >&2
    exit 1
fi
