#!/usr/bin/env bash
# The Windows build: the toolchain and libraries (windows-setup.sh), the "windows" preset
# (build-windows/), then its tests under Wine in a Wine prefix of this run's own, kept warm by
# one wineserver for the run and removed afterwards.
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
cd "$(dirname "$0")/.."
jobs=${QM_JOBS:-2}
start=$SECONDS
bash scripts/windows-setup.sh
setup=$((SECONDS - start))
cmake --preset windows >/dev/null
mkdir -p build-windows
cmake --build build-windows -j "$jobs" >build-windows/build.log 2>&1 || {
    tail -n 40 build-windows/build.log >&2
    exit 1
}
built=$((SECONDS - start - setup))

export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/qm-wine-XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko prompts
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineserver -p # before wineboot: a second server for the prefix would be refused
wineboot -i >/dev/null 2>&1
set +e
(cd build-windows && ctest -j "$jobs" --timeout 600 --output-on-failure) >build-windows/tests.log 2>&1
rc=$?
set -e
tail -n 25 build-windows/tests.log | grep -E 'tests passed|FAILED|Failed|Timeout|Not Run|\*\*\*' || true
tested=$((SECONDS - start - setup - built))

# The end-to-end tables against nginx + php-fpm: the Linux build's tests (the "core" preset,
# which ci-core.sh builds) start this build's qm-update.exe through Wine, row for row the same;
# the self-update's hand-over runs this build's probe through Wine.
cmake --preset core >/dev/null
cmake --build build-core -j "$jobs" --target e2e_update_tests e2e_signed_update_tests \
    selfupdate_e2e_tests qm-publish tallowin \
    >build-windows/e2e-build.log 2>&1 || {
    tail -n 40 build-windows/e2e-build.log >&2
    exit 1
}
export QM_UPDATE_EXE=$PWD/build-windows/tools/update/qm-update.exe
export QM_HOLD_OPEN_EXE=$PWD/build-windows/tests/support/qm_hold_open.exe
export QM_TRUST_CERTIFICATE_EXE=$PWD/build-windows/tests/support/qm_trust_certificate.exe
export QM_SELFUPDATE_PROBE_EXE=$PWD/build-windows/tests/selfupdate_probe.exe
e2e_rc=0
for test in e2e/e2e_update_tests e2e/e2e_signed_update_tests engine/selfupdate_e2e_tests; do
    suite=${test#*/}
    build-core/tests/$test >build-windows/$suite.log 2>&1 || e2e_rc=1
    grep -E '^\[  (PASSED|FAILED|SKIPPED) ' build-windows/$suite.log | sed "s/^/$suite: /" || true
done
# The launcher's window as a player meets it, under Wine on Xvfb (tests/shell/win).
bash tests/shell/win/launcher_under_wine.sh build-windows/src/shell/win/quellmarch.exe \
    build-core/tools/tallowin/tallowin build-core/tools/publish/qm-publish "$PWD" \
    build-windows/test-artifacts >build-windows/launcher_under_wine.log 2>&1 || e2e_rc=1
grep -E '^(ok|FAILED|launcher_under_wine):' build-windows/launcher_under_wine.log |
    sed 's/^/launcher_under_wine: /' || true
echo "ci-windows: setup ${setup} s, build ${built} s, tests ${tested} s," \
    "end-to-end $((SECONDS - start - setup - built - tested)) s," \
    "exit $rc/$e2e_rc (logs: build-windows/*.log)"
exit $((rc != 0 || e2e_rc != 0))
