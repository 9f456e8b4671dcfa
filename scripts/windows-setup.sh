#!/usr/bin/env bash
# Installs what the Windows build needs on Debian 12: the MinGW-w64 compilers (posix threads),
# Wine to run the tests, osslsigncode to sign, libgcrypt's and zlib's MinGW packages. Builds the
# libraries the archive has only as source (bzip2, pugixml from `apt-get source`; GoogleTest
# from Debian's googletest package) into a prefix named by their versions and the compiler's,
# under ~/.cache/quellmarch-win/, and points ~/.cache/quellmarch-win/current at it. A prefix
# already complete is reused as it is.
# Usage: scripts/windows-setup.sh
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
cd "$(dirname "$0")/.."
source_dir=$PWD
jobs=${QM_JOBS:-2}

# Versions the bookworm archive serves as source.
bzip2_version=1.0.8-5
pugixml_version=1.13-0.2

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    libgcrypt-mingw-w64-dev libz-mingw-w64-dev
    wine wine64 fonts-wine libgnutls30 libxrender1 libxcomposite1 libxi6 libxrandr2 libxcursor1
    osslsigncode openssl
    xvfb xauth openbox xcompmgr x11-utils xdotool imagemagick
    nlohmann-json3-dev cmake ninja-build ccache dpkg-dev googletest
)
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# The source suites beside the binary ones, in a file of their own.
src_list=/etc/apt/sources.list.d/quellmarch-src.sources
src_entry='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
updated=0
if [[ ! -f $src_list || $(<"$src_list") != "$src_entry" ]]; then
    echo "windows-setup: adding $src_list"
    printf '%s\n' "$src_entry" | "${sudo[@]}" tee "$src_list" >/dev/null
    "${sudo[@]}" apt-get update -qq
    updated=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "windows-setup: installing ${missing[*]}"
    ((updated)) || "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

gtest_version=$(dpkg-query -W -f='${Version}' googletest)
gcc_version=$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quellmarch-win
key=gcc-$gcc_version.bzip2-$bzip2_version.pugixml-$pugixml_version.gtest-$gtest_version
prefix=$cache/$key
work=$cache/work-$key
mkdir -p "$prefix" "$work"

# Each library is built once: its stamp in the prefix says it is complete.
built() { [[ -f $prefix/.done-$1 ]]; }
mark() { touch "$prefix/.done-$1"; }

fetch_source() { # name version -> the unpacked folder's path on stdout
    local dir
    (cd "$work" && rm -rf "src-$1" && mkdir "src-$1" && cd "src-$1" &&
        apt-get source -qq "$1=$2" >/dev/null 2>&1) || {
        echo "windows-setup: apt-get source $1=$2 failed" >&2
        return 1
    }
    dir=$(find "$work/src-$1" -mindepth 1 -maxdepth 1 -type d | head -n1)
    [[ -n $dir ]]
    echo "$dir"
}

cmake_install() { # source-dir build-dir cmake-arguments...
    local src=$1 bld=$2
    shift 2
    cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw64.cmake" \
        -DQM_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$bld.log" 2>&1 &&
        cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 &&
        cmake --install "$bld" >>"$bld.log" 2>&1 || {
        tail -n 30 "$bld.log" >&2
        return 1
    }
}

start=$SECONDS
if ! built bzip2; then
    echo "windows-setup: building bzip2 $bzip2_version"
    src=$(fetch_source bzip2 "$bzip2_version")
    make -C "$src" -j "$jobs" libbz2.a CC=x86_64-w64-mingw32-gcc-posix \
        AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib >"$work/bzip2.log" 2>&1 || {
        tail -n 30 "$work/bzip2.log" >&2
        exit 1
    }
    install -D -m 644 "$src/libbz2.a" "$prefix/lib/libbz2.a"
    install -D -m 644 "$src/bzlib.h" "$prefix/include/bzlib.h"
    mark bzip2
fi
if ! built pugixml; then
    echo "windows-setup: building pugixml $pugixml_version"
    src=$(fetch_source pugixml "$pugixml_version")
    cmake_install "$src" "$work/pugixml-build" -DPUGIXML_BUILD_TESTS=OFF
    mark pugixml
fi
if ! built gtest; then
    echo "windows-setup: building GoogleTest $gtest_version"
    cmake_install /usr/src/googletest "$work/gtest-build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    mark gtest
fi
rm -rf "$work"
ln -sfn "$key" "$cache/current"
echo "windows-setup: libraries in $prefix ($((SECONDS - start)) s)"
