#!/usr/bin/env bash
# Sanitizer builds of the libraries and their unit and integration tests (no GUI, no e2e):
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer, LeakSanitizer at exit (build-asan);
#         the fuzz harnesses replay their seeds and regressions here too. The build carries
#         the fuzzer's coverage instrumentation as well, so scripts/ci-fuzz.sh reuses it and
#         only links its targets.
#   tsan  ThreadSanitizer over the engine, check and reporting tests (build-tsan)
# Only the test targets below are built. Prints each build's and run's time.
#
# Usage: scripts/ci-sanitizers.sh [asan|tsan ...]   (default: asan tsan)
#   QM_JOBS   parallel build and test jobs (default 2)
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
jobs=${QM_JOBS:-2}
kinds=("$@")
((${#kinds[@]})) || kinds=(asan tsan)

# Test executables per build: every executable under these test folders, plus the named ones.
asan_dirs='platform|transfer|engine|fault|fuzz'
asan_named=(settings_tests tallowin_cli_tests server_integration_tests)
tsan_dirs='transfer|engine|fault'
tsan_named=()
# ctest selection: built gtest executables register their tests with these labels (tests of
# executables that were not built appear without labels and drop out).
asan_select=(-L 'unit|integration|fuzz|server' -LE 'gui|e2e|screenshot' -E 'download_php')
# The update.sh tests fork shells from a threaded process, which clang 14's TSan runtime aborts
# on (CHECK failed in tsan_rtl.cpp); they test a shell script, not threads.
tsan_select=(-L 'unit|integration' -LE 'gui|e2e|screenshot' -E '^fuzz_|^UpdateSh\.')

export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"

status=0
for kind in "${kinds[@]}"; do
    case $kind in
    asan)
        # The fuzz preset of scripts/ci-fuzz.sh is this build.
        dirs=$asan_dirs named=("${asan_named[@]}") select=("${asan_select[@]}")
        ;;
    tsan)
        dirs=$tsan_dirs named=("${tsan_named[@]}") select=("${tsan_select[@]}")
        ;;
    *) echo "ci-sanitizers: unknown build '$kind' (asan, tsan)"; exit 2 ;;
    esac
    build=build-$kind
    start=$SECONDS
    cmake --preset "$kind" >/dev/null
    executables=$(ninja -C "$build" -t targets all |
        sed -n 's/^tests\/[A-Za-z0-9_]*\/\([A-Za-z0-9_]*\): CXX_EXECUTABLE_LINKER.*/\0/p')
    # End-to-end executables stay out: they drive the GUI or whole installs.
    present=($(sed -n -E "s/^tests\/($dirs)\/([A-Za-z0-9_]+): .*/\2/p" <<<"$executables" | grep -v e2e))
    for t in "${named[@]}"; do
        if grep -q "/$t: " <<<"$executables"; then present+=("$t"); else echo "ci-sanitizers: $kind: no target $t"; fi
    done
    echo "ci-sanitizers: $kind: ${present[*]}"
    cmake --build "$build" -j "$jobs" --target "${present[@]}" >/dev/null
    built=$((SECONDS - start))
    set +e
    (cd "$build" && ctest "${select[@]}" -j "$jobs" --timeout 600 --output-on-failure) >"$build/sanitizer-tests.log" 2>&1
    rc=$?
    set -e
    tail -n 25 "$build/sanitizer-tests.log" | grep -E 'tests passed|FAILED|Failed|Timeout|Not Run|\*\*\*' || true
    grep -E 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer' "$build/sanitizer-tests.log" | sort | uniq -c | head -20 || true
    echo "ci-sanitizers: $kind: built ${#present[@]} targets in ${built} s, tests in $((SECONDS - start - built)) s, exit $rc (log: $build/sanitizer-tests.log)"
    ((rc == 0)) || status=1
done
exit "$status"
