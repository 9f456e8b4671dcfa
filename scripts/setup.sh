#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (Debian 12), then configures and builds.
# Usage: scripts/setup.sh [build-dir [target...]]   (default: build, every target)
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
cd "$(dirname "$0")/.."
# Compiler cache keyed on paths relative to the checkout, so another clone reuses it.
export CCACHE_BASEDIR="$PWD"

packages=(
    build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev
    qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev qt6-webengine-dev
    libcurl4-openssl-dev libbz2-dev libzstd-dev libssl-dev libpugixml-dev nlohmann-json3-dev libgtest-dev libgmock-dev
    libcpp-httplib-dev libbenchmark-dev
    nginx php-fpm php-cli php-bz2 bzip2 curl openssl
    xvfb xauth openbox xcompmgr x11-apps x11-utils xdotool wmctrl imagemagick dbus dbus-x11
    fonts-wqy-microhei debootstrap patchelf
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=${1:-build}
shift $(($# ? 1 : 0))
cmake --preset dev -B "$build" >/dev/null
if (($#)); then
    cmake --build "$build" --target "$@"
else
    cmake --build "$build"
fi
