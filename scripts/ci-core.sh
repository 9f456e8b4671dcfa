#!/usr/bin/env bash
# The core, qm-update, tallowin and qm-publish built where Qt cannot be found (the "core" preset:
# QM_GUI=OFF, find_package(Qt6) disabled), then every test that configuration has. This is the
# build the Windows port stands on.
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
cd "$(dirname "$0")/.."
jobs=${QM_JOBS:-2}
start=$SECONDS
cmake --preset core >/dev/null
cmake --build build-core -j "$jobs" >build-core/build.log 2>&1 || {
    tail -n 40 build-core/build.log >&2
    exit 1
}
# Nothing built here may link Qt.
linked=$(find build-core -type f -perm -u+x -not -path '*/CMakeFiles/*' \
    -exec sh -c 'ldd "$1" 2>/dev/null | grep -q libQt && echo "$1"' _ {} \; | head)
if [[ -n $linked ]]; then
    echo "ci-core: these link Qt: $linked" >&2
    exit 1
fi
built=$((SECONDS - start))
set +e
(cd build-core && ctest -j "$jobs" --timeout 600 --output-on-failure -LE bundle) >build-core/tests.log 2>&1
rc=$?
set -e
tail -n 25 build-core/tests.log | grep -E 'tests passed|FAILED|Failed|Timeout|Not Run|\*\*\*' || true
echo "ci-core: built in ${built} s, tests in $((SECONDS - start - built)) s, exit $rc (log: build-core/tests.log)"
exit "$rc"
