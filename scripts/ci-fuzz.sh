#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and fuzzes each for a bounded time, then
# runs the download.php property fuzzer under php-cli. Prints each target's executions and
# findings; exits non-zero when any target found something.
#
# Usage: scripts/ci-fuzz.sh [target ...]        (default: all)
#   QM_FUZZ_SECONDS  time per target (default 20)
#   QM_FUZZ_BUILD    build folder (default build-asan, shared with scripts/ci-sanitizers.sh)
#   QM_JOBS          parallel build jobs (default 2)
# Findings land in <build>/fuzz-findings/<target>/; copy a real one into
# tests/fuzz/regressions/<target>/ so the replay test keeps it fixed.
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
build=${QM_FUZZ_BUILD:-build-asan}
seconds=${QM_FUZZ_SECONDS:-20}
jobs=${QM_JOBS:-2}
all_targets=(settings resblock pngpack manifest pipeline signature chunk_index download_php)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

for tool in clang clang++ cmake ninja; do
    command -v "$tool" >/dev/null || { echo "ci-fuzz: $tool is missing (scripts/setup.sh)"; exit 2; }
done
if [[ " ${targets[*]} " == *" download_php "* ]] &&
    ! php -r 'exit(function_exists("pcntl_fork") && function_exists("bzcompress") ? 0 : 1);' 2>/dev/null; then
    echo "ci-fuzz: php-cli with bz2 and pcntl is missing (packages php-cli php-bz2)"
    exit 2
fi

start=$SECONDS
# The fuzz preset is the asan build of scripts/ci-sanitizers.sh: one build serves both.
cmake --preset fuzz -B "$build" >/dev/null
binaries=()
for t in "${targets[@]}"; do
    [[ $t == download_php ]] || binaries+=("fuzz_$t")
done
if ((${#binaries[@]})); then
    cmake --build "$build" -j "$jobs" --target "${binaries[@]}" >/dev/null
fi
echo "ci-fuzz: built ${#binaries[@]} targets in $((SECONDS - start)) s"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=offscreen

found=0
summary=()
for t in "${targets[@]}"; do
    findings="$root/$build/fuzz-findings/$t"
    log="$root/$build/fuzz-logs/$t.log"
    rm -rf "$findings" # findings of earlier runs were reported then
    mkdir -p "$findings" "$(dirname "$log")"
    if [[ $t == download_php ]]; then
        set +e
        php tests/fuzz/download_php/fuzz_download.php --script server/download.php \
            --replay tests/fuzz/corpus/download_php tests/fuzz/regressions/download_php \
            --seconds "$seconds" --seed "$RANDOM" --findings "$findings" >"$log" 2>&1
        rc=$?
        set -e
        line=$(grep '^download.php:' "$log" | tail -1)
        runs=$(sed -n 's/^download.php: \([0-9]*\) cases.*/\1/p' <<<"$line")
        count=$(sed -n 's/.* \([0-9]*\) findings.*/\1/p' <<<"$line")
        [[ -n $count ]] || count=1
    else
        # The work corpus starts from the seeds and regressions and grows in the build folder;
        # the repository's folders are only read.
        work="$root/$build/fuzz-corpus/$t"
        mkdir -p "$work"
        inputs=("$root/tests/fuzz/corpus/$t")
        [[ -d $root/tests/fuzz/regressions/$t ]] && inputs+=("$root/tests/fuzz/regressions/$t")
        set +e
        "$root/$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
            "$work" "${inputs[@]}" >"$log" 2>&1
        rc=$?
        set -e
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        count=$(find "$findings" -type f | wc -l)
        ((rc == 0 || count > 0)) || count=1
    fi
    ((count == 0)) || found=1
    summary+=("$(printf '%-13s %10s executions  %s findings' "$t" "${runs:-?}" "$count")")
    if ((count > 0)); then
        echo "ci-fuzz: $t found something (exit $rc); log: $log"
        grep -E 'ERROR|SUMMARY|property broken|FINDING|Test unit written|artifact' "$log" | head -20 || true
    fi
done

echo "ci-fuzz: ${seconds} s per target, $((SECONDS - start)) s in all"
printf '  %s\n' "${summary[@]}"
exit "$found"
