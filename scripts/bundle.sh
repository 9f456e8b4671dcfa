#!/usr/bin/env bash
# Makes a self-contained launcher folder that a studio drops into its game folder:
#
#   OUT_DIR/quellmarch                  the launcher, debug symbols stripped, resource block
#                                       intact (configure it with tallowin as usual)
#   OUT_DIR/qt.conf                     points Qt at launcher-lib/ (paths relative to OUT_DIR)
#   OUT_DIR/launcher-lib/*.so.*         the shared libraries it needs beyond a base system
#   OUT_DIR/launcher-lib/plugins/...    the Qt plugins it loads
#   OUT_DIR/libqm_news_webengine.so     with --with-news only: the news panel and, in
#                                       launcher-lib/, the browser engine's libraries, helper
#                                       process and resources
#
# The libraries are what ldd finds for the launcher and its plugins, plus the libraries they
# open at run time by name, less the system's own (docs/bundle.md says which and why). Every
# copy finds its neighbours through a run path relative to itself ($ORIGIN): nothing points
# at the build machine.
#
# Usage: scripts/bundle.sh [--build DIR] [--with-news] OUT_DIR
#   --build DIR   the build folder holding the launcher (default: build)
#   --with-news   also bundle the news panel (the browser engine: about 200 MB more)
# OUT_DIR must be missing or empty.
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR

build=build
news=0
out=
while (($#)); do
    case $1 in
    --build)
        build=${2:?--build needs a folder}
        shift
        ;;
    --with-news) news=1 ;;
    -h | --help)
        sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    -*)
        echo "bundle: unknown option $1" >&2
        exit 2
        ;;
    *)
        [[ -z $out ]] || {
            echo "bundle: one output folder only" >&2
            exit 2
        }
        out=$1
        ;;
    esac
    shift
done
[[ -n $out ]] || {
    echo "usage: scripts/bundle.sh [--build DIR] [--with-news] OUT_DIR" >&2
    exit 2
}
build=$(realpath -- "$build")
out=$(realpath -m -- "$out")
libdir_name='launcher-lib'
lib=$out/$libdir_name

die() {
    echo "bundle: $*" >&2
    exit 1
}
for tool in ldd readelf objdump strings strip patchelf; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done
launcher=$build/src/shell/quellmarch
news_plugin=$build/src/shell/libqm_news_webengine.so
[[ -x $launcher ]] || die "no launcher at $launcher (build it: cmake --build $build --target quellmarch)"
if ((news)); then
    [[ -f $news_plugin ]] || die "no news panel plugin at $news_plugin (the build found no Qt WebEngine)"
fi
# The launcher finds launcher-lib/ through the run path its build gave it; an executable linked
# without it would load the system's libraries or none.
readelf -d "$launcher" | grep -q "RUNPATH.*\[\$ORIGIN/$libdir_name\]" ||
    die "$launcher has no \$ORIGIN/$libdir_name run path (rebuild it with this tree's CMake files)"
if [[ -e $out ]] && [[ -n $(ls -A -- "$out") ]]; then
    die "$out is not empty"
fi

qtpaths=$(command -v qtpaths6 || command -v /usr/lib/qt6/bin/qtpaths6 || true)
[[ -n $qtpaths ]] || die "qtpaths6 is missing (qt6-base-dev-tools)"
qt() { "$qtpaths" --query "$1"; }
qt_plugins=$(qt QT_INSTALL_PLUGINS)

# ---- What the system provides -----------------------------------------------------------
# By soname. These stay out of the bundle: they must match the machine's loader, GPU driver
# and X server, and the GPU driver loads several of them into the launcher's process itself.
system_library() {
    case $1 in
    # glibc: must match the machine's dynamic loader.
    ld-linux*.so.* | libc.so.* | libm.so.* | libmvec.so.* | libdl.so.* | libpthread.so.* | \
        librt.so.* | libresolv.so.* | libutil.so.* | libanl.so.* | libBrokenLocale.so.* | \
        libnss_*.so.* | libthread_db.so.*) return 0 ;;
    # The compiler's runtime: the GPU driver needs one at least as new as its own.
    libstdc++.so.* | libgcc_s.so.*) return 0 ;;
    # OpenGL, EGL, Vulkan and the kernel's graphics interface: chosen by the GPU driver.
    libGL.so.* | libGLX.so.* | libEGL.so.* | libOpenGL.so.* | libGLESv1_CM.so.* | \
        libGLESv2.so.* | libGLdispatch.so.* | libglapi.so.* | libgbm.so.* | libdrm.so.* | \
        libdrm_*.so.* | libvulkan.so.*) return 0 ;;
    # The X client libraries the system's X and GL stack is built on.
    libX11.so.* | libX11-xcb.so.* | libXau.so.* | libXdmcp.so.* | libXext.so.* | \
        libXfixes.so.* | libXrender.so.* | libXxf86vm.so.* | libxshmfence.so.* | libxcb.so.* | \
        libxcb-dri2.so.* | libxcb-dri3.so.* | libxcb-glx.so.* | libxcb-present.so.* | \
        libxcb-randr.so.* | libxcb-shm.so.* | libxcb-sync.so.* | libxcb-xfixes.so.*) return 0 ;;
    # The GPU driver's own dependencies, which every system has: a bundled copy, loaded first,
    # would stand in for the driver's.
    libz.so.* | libexpat.so.*) return 0 ;;
    esac
    return 1
}

# The plugins the launcher loads from Qt's plugin folder (tests/bundle checks the list against
# what the build's launcher loads): the X11 platform, which it asks for, and the input context
# that platform loads at start. No image format: its pictures are PNG, which Qt reads without a
# plugin. No platform theme: it asks for none, and with Qt's own it looks the same everywhere.
plugins=(
    platforms/libqxcb.so
    platforminputcontexts/libcomposeplatforminputcontextplugin.so
)
if ((news)); then
    # The browser engine draws through OpenGL on X11.
    plugins+=(xcbglintegrations/libqxcb-glx-integration.so xcbglintegrations/libqxcb-egl-integration.so)
fi

# ---- Collect the libraries --------------------------------------------------------------
declare -A wanted=()  # soname -> file on this machine
declare -A reached=() # system libraries met on the way: soname -> file
# The sonames ELF file $1 names as needed, each with the file the loader picks for it here.
needed() {
    local file=$1 name line
    declare -A where=()
    while IFS= read -r line; do
        if [[ $line =~ ^[[:space:]]*([^[:space:]]+)\ =\>\ (not\ found|/[^[:space:]]+) ]]; then
            where[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
        fi
    done < <(ldd "$file")
    while IFS= read -r name; do
        printf '%s %s\n' "$name" "${where[$name]:-not found}"
    done < <(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }')
}
# Adds the libraries ELF file $1 needs and, in turn, theirs. A system library brings its own
# dependencies from the system: the loader looks for them without the bundle's run paths.
add_needed() {
    local file=$1 name path
    while read -r name path; do
        if system_library "$name"; then
            [[ $path == /* ]] && reached[$name]=$path
            continue
        fi
        [[ -n ${wanted[$name]:-} ]] && continue
        [[ $path == /* ]] || die "$file needs $name, which this machine does not have"
        wanted[$name]=$path
        add_needed "$path"
    done < <(needed "$file")
}
# The libraries a file opens at run time by name: its string literals that name a shared
# library ("libcurl.so.4"). With "beside" they are looked for in the file's own folder (NSS opens
# its modules from there, and they may open modules of their own), else in the loader's cache.
add_opened() {
    local file=$1 where=${2:-cache} name path
    while IFS= read -r name; do
        system_library "$name" && continue
        [[ -n ${wanted[$name]:-} ]] && continue
        if [[ $where == beside ]]; then
            path=$(dirname -- "$(realpath -- "$file")")/$name
            [[ -f $path ]] || continue
        else
            path=$("$ldconfig" -p | awk -v n="$name" '$1 == n && /x86-64/ { print $NF; exit }')
            [[ -n $path ]] || continue
        fi
        wanted[$name]=$path
        add_needed "$path"
        [[ $where == beside ]] && add_opened "$path" beside
    done < <(strings -n 6 -- "$file" | grep -E '^lib[A-Za-z0-9_+.-]*\.so(\.[0-9]+)*$' | sort -u)
}
ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)

roots=("$launcher")
for p in "${plugins[@]}"; do
    [[ -f $qt_plugins/$p ]] || die "Qt plugin $qt_plugins/$p is missing"
    roots+=("$qt_plugins/$p")
done
webengine_process=
if ((news)); then
    roots+=("$news_plugin")
    webengine_process=$(qt QT_INSTALL_LIBEXECS)/QtWebEngineProcess
    [[ -x $webengine_process ]] || die "no $webengine_process (qt6-webengine)"
    roots+=("$webengine_process")
fi
for f in "${roots[@]}"; do
    add_needed "$f"
done
# Our own binaries open libraries by name; so does NSS (the browser engine's certificates).
# The browser engine's library names many more it may open (drivers, sound), left to the system.
add_opened "$launcher"
if ((news)); then
    add_opened "$news_plugin"
    nss=${wanted[libnss3.so]:-}
    if [[ -n $nss ]]; then
        add_opened "$nss" beside
        # The certificate authorities: the browser engine opens this module by name.
        ckbi=$(dirname -- "$nss")/libnssckbi.so
        if [[ -f $ckbi ]]; then
            wanted[libnssckbi.so]=$ckbi
            add_needed "$ckbi"
        fi
    fi
fi
# What the system's libraries bring along is the system's too: the loader has it loaded by
# the time a bundled library asks for the same name.
declare -A system_deps=()
for path in "${reached[@]}"; do
    while IFS= read -r name; do
        system_deps[$name]=1
        unset "wanted[$name]"
    done < <(ldd "$path" | awk '$2 == "=>" { print $1 }')
done
from_system() { system_library "$1" || [[ -n ${system_deps[$1]:-} ]]; }

# ---- Write the folder -------------------------------------------------------------------
mkdir -p -- "$lib"
# Copies ELF file $1 to $2 without debug symbols and with a run path of $3 (relative to $ORIGIN).
copy_elf() {
    local from=$1 to=$2 runpath=$3
    strip --strip-debug -o "$to" -- "$from"
    patchelf --set-rpath "$runpath" "$to"
    chmod 0755 "$to"
}

# The launcher: its ELF part without debug symbols, then the resource block byte for byte.
# The block's offsets count from its own first byte, so it does not care where it starts.
launcher_out=$out/quellmarch
size=$(stat -c %s -- "$launcher")
if [[ $(tail -c 40 -- "$launcher" | head -c 8) != QMRSRC01 ]]; then
    die "$launcher carries no resource block"
fi
block=$(tail -c 32 -- "$launcher" | head -c 8 | od -An -t u8 --endian=little | tr -d ' ')
((block > 0 && block <= size)) || die "$launcher: the resource block's length is damaged"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-bundle.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
head -c $((size - block)) -- "$launcher" >"$tmp/elf"
strip --strip-debug -o "$tmp/stripped" -- "$tmp/elf"
cat "$tmp/stripped" >"$launcher_out"
tail -c "$block" -- "$launcher" >>"$launcher_out"
chmod 0755 "$launcher_out"
cmp -s <(tail -c "$block" -- "$launcher") <(tail -c "$block" -- "$launcher_out") ||
    die "the resource block did not survive"

for name in "${!wanted[@]}"; do
    copy_elf "${wanted[$name]}" "$lib/$name" '$ORIGIN'
done
for p in "${plugins[@]}"; do
    mkdir -p -- "$lib/plugins/$(dirname -- "$p")"
    copy_elf "$qt_plugins/$p" "$lib/plugins/$p" '$ORIGIN/../..'
done

# Paths relative to this file's folder; Qt reads qt.conf beside the executable.
conf="[Paths]
Prefix = $libdir_name
Plugins = plugins"
if ((news)); then
    copy_elf "$news_plugin" "$out/$(basename -- "$news_plugin")" "\$ORIGIN/$libdir_name"
    mkdir -p -- "$lib/libexec"
    copy_elf "$webengine_process" "$lib/libexec/QtWebEngineProcess" '$ORIGIN/..'
    data=$(qt QT_INSTALL_DATA)
    translations=$(qt QT_INSTALL_TRANSLATIONS)
    cp -R -- "$data/resources" "$lib/resources"
    mkdir -p -- "$lib/translations"
    cp -R -- "$translations/qtwebengine_locales" "$lib/translations/"
    conf+="
LibraryExecutables = libexec
Data = .
Translations = translations"
    # The helper process is a Qt program of its own and reads the qt.conf beside it.
    printf '[Paths]\nPrefix = ..\nLibraryExecutables = libexec\nData = .\nTranslations = translations\n' \
        >"$lib/libexec/qt.conf"
fi
printf '%s\n' "$conf" >"$out/qt.conf"

# ---- Check it ---------------------------------------------------------------------------
# Every file finds each library it names either in the bundle or among the system's own.
status=0
while IFS= read -r -d '' f; do
    head -c 4 -- "$f" | grep -q $'\x7fELF' || continue
    while read -r name where; do
        if [[ $where != "$out"/* ]] && ! from_system "$name"; then
            echo "bundle: ${f#"$out"/} finds $name at $where" >&2
            status=1
        fi
    done < <(needed "$f")
done < <(find "$out" -type f -print0)
((status == 0)) || die "the bundle is incomplete"

count=$(find "$lib" -maxdepth 1 -type f | wc -l)
printf 'bundle: %s: %s libraries, %s plugins, %s in all\n' "$out" "$count" \
    "$(find "$lib/plugins" -type f | wc -l)" "$(du -sh -- "$out" | cut -f1)"
# The oldest system it runs on: the newest glibc and C++ runtime versions it asks for.
{ find "$out" -type f -print0 | xargs -0 objdump -T 2>/dev/null || true; } |
    grep -oE '\b(GLIBC|GLIBCXX)_[0-9.]+' | sort -t_ -k1,1 -k2,2V -u |
    awk -F_ '{ newest[$1] = $0 } END { printf "bundle: needs at least %s and %s\n", newest["GLIBC"], newest["GLIBCXX"] }'
