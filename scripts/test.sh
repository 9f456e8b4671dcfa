#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and runs every test:
#   1. the sanitizer builds (ASan + UBSan + LeakSanitizer, ThreadSanitizer) of the libraries
#      and their unit and integration tests,
#   2. the fuzz targets, each for a bounded time,
#   2b. the build without Qt (the core, qm-update, tallowin, qm-publish) and its tests,
#   3. the whole suite of the normal build (unit, integration, widget tests on the offscreen
#      platform, end-to-end against nginx + php-fpm, the Xvfb screenshot, fuzz-corpus replays),
#   4. the Windows build (MinGW-w64) and its tests under Wine.
# Set QM_QUICK=1 to run only step 3.
set -uo pipefail
cd "$(dirname "$0")/.."
# Compiler cache keyed on paths relative to the checkout, so another clone reuses it.
export CCACHE_BASEDIR="$PWD"

bash scripts/setup.sh build || exit 1

failed=()
echo "== format check"
cmake --build build --target format-check >/dev/null 2>&1 || {
    cmake --build build --target format-check 2>&1 | grep -E 'warning|error' | head -20
    failed+=(format)
}
if [ -z "${QM_QUICK:-}" ]; then
    echo "== sanitizer builds"
    bash scripts/ci-sanitizers.sh || failed+=(sanitizers)
    echo "== fuzzing"
    bash scripts/ci-fuzz.sh || failed+=(fuzzing)
    echo "== the core without Qt"
    bash scripts/ci-core.sh || failed+=(core)
fi

echo "== test suite"
if ((${#failed[@]})); then
    echo "failed before the suite: ${failed[*]}"
fi
(cd build && ctest --output-on-failure --timeout 600 -j2)
suite=$?
if [ -z "${QM_QUICK:-}" ]; then
    echo "== Windows"
    bash scripts/ci-windows.sh || failed+=(windows)
fi
if ((${#failed[@]})); then
    exit 1
fi
exit $suite
