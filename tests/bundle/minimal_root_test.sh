#!/usr/bin/env bash
# The launcher bundle (scripts/bundle.sh) on a player's machine: a minimal Debian 12 root
# (debootstrap --variant=minbase) with only the libraries docs/bundle.md leaves to the system.
#
#   1. make a bundle from the build, and the root (cached as a tarball, rebuilt when missing)
#   2. copy the bundle into the root, its launcher configured with tallowin for a local server
#   3. check that ldd resolves every bundled file inside the root
#   4. serve the demo game (qm-publish, nginx + php-fpm on 127.0.0.1) from the host and run the
#      bundled launcher inside the root with chroot, on a host Xvfb whose socket is bind-mounted
#   5. once its update completes: every file's MD5 as files.xml lists it, the stamp in
#      data.dat, a screenshot that shows the window, and every file the launcher mapped comes
#      from the root (the bundle's libraries and plugins, all of them used, or the system's)
#   6. the build's launcher, run on the host with all of the system's Qt plugins at hand,
#      loads the same plugins the bundle holds
#   7. the bundle published as the README says (game files, and a newer launcher as "self"):
#      a launcher in a fresh folder of the root replaces itself and updates the folder
#
# Usage: minimal_root_test.sh --build DIR --artifacts DIR
# Needs root (debootstrap, chroot, mounts); exits 77 (skipped) without it.
# QM_ROOT_CACHE: folder of the cached root (default /var/cache/quellmarch).
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
cd "$(dirname "$0")/../.."
source=$PWD

build=
artifacts=
while (($#)); do
    case $1 in
    --build) build=$(realpath -- "$2") ;;
    --artifacts) artifacts=$(realpath -m -- "$2") ;;
    *)
        echo "usage: $0 --build DIR --artifacts DIR" >&2
        exit 2
        ;;
    esac
    shift 2
done
[[ -n $build && -n $artifacts ]] || {
    echo "usage: $0 --build DIR --artifacts DIR" >&2
    exit 2
}

if (($(id -u) != 0)); then
    echo "SKIP: needs root for debootstrap, chroot and mounts"
    exit 77
fi
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { printf '\n== %s\n' "$*"; }
for tool in debootstrap unshare chroot Xvfb openbox xcompmgr xdotool convert md5sum patchelf; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# What a desktop brings beyond a minimal system: the X and GL client libraries and fontconfig's
# configuration (with a font). Everything else the launcher needs must come with the bundle.
# (libXcursor, which Qt opens when it is there, is left out: the launcher does without it.)
desktop_packages=(
    libx11-6 libx11-xcb1 libxext6 libxfixes3 libxrender1 libxxf86vm1 libxshmfence1
    libxcb1 libxcb-dri2-0 libxcb-dri3-0 libxcb-glx0 libxcb-present0 libxcb-randr0 libxcb-shm0
    libxcb-sync1 libxcb-xfixes0
    libgl1 libglx0 libegl1 libopengl0 libgles2 libgbm1 libdrm2 libexpat1
    fontconfig-config
)

tmp=$(mktemp -d /var/tmp/qm-bundle-test.XXXXXX)
root=$tmp/root
pids=()
# The launchers running inside the root (a self-updated one is nobody's child here).
in_root_launchers() {
    local d
    for d in /proc/[0-9]*; do
        [[ $(readlink "$d/root" 2>/dev/null) == "$root" && $(readlink "$d/exe" 2>/dev/null) == */quellmarch ]] &&
            echo "${d#/proc/}"
    done
    return 0
}
cleanup() {
    local pid
    for pid in $(in_root_launchers); do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    # The root's mounts live in the session's own mount namespace and went with it; refuse to
    # delete through one that did not.
    if grep -q " $tmp/" /proc/self/mounts; then
        echo "left $tmp in place: something is still mounted in it" >&2
    else
        rm -rf -- "$tmp"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- 1. The bundle and the root -----------------------------------------------------------
step "Bundling the launcher"
bash scripts/bundle.sh --build "$build" "$tmp/bundle"

# The mirror apt uses for bookworm (one-line or deb822 sources).
mirror() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] || continue
        awk '$1 == "deb" && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; exit } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             /(^|\n)Suites:[^\n]*[ \t]bookworm([ \t]|$|\n)/ {
                 for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { split($i, u, /[ \t]+/); print u[2]; exit }
             }' "$f"
    done
}
# Every line is read: head would close the pipe early, and pipefail would end the script
# on mirror's SIGPIPE without a word.
url=$(mirror | sed -n 1p)
[[ -n $url ]] || fail "no bookworm mirror in /etc/apt/sources.list*"

cache=${QM_ROOT_CACHE:-/var/cache/quellmarch}
key=$(printf '%s\n' bookworm minbase "${desktop_packages[@]}" | md5sum | cut -c1-12)
tarball=$cache/bookworm-minbase-$key.tar.gz
mkdir -p -- "$cache"
(
    # One builder at a time; the others wait and use its result.
    flock 9
    if [[ ! -s $tarball ]]; then
        step "Making the minimal root from $url (cached as $tarball)"
        staging=$tmp/debootstrap
        include=$(
            IFS=,
            echo "${desktop_packages[*]}"
        )
        # In a mount namespace of its own: whatever it leaves mounted goes with it.
        unshare --mount --propagation private -- debootstrap --variant=minbase \
            --include="$include" bookworm "$staging" "$url" >"$tmp/debootstrap.log" 2>&1 || {
            tail -n 30 "$tmp/debootstrap.log" >&2
            fail "debootstrap failed"
        }
        rm -rf -- "$staging"/var/cache/apt/archives/*.deb
        tar -C "$staging" --numeric-owner -czf "$tarball.partial" .
        mv -- "$tarball.partial" "$tarball"
        rm -rf -- "$staging"
    fi
) 9>"$cache/lock"
mkdir -- "$root"
if ! tar -C "$root" --numeric-owner -xzf "$tarball"; then
    rm -f -- "$tarball"
    fail "the cached root $tarball was damaged: removed, the next run makes it again"
fi
if [[ -e $root$build || -e $root$source ]]; then
    fail "the build tree is reachable inside the root"
fi

# ---- 2. Publish, serve, configure the copy -----------------------------------------------
step "Publishing the demo game and serving it on 127.0.0.1"
"$build/tools/publish/qm-publish" --quiet --critical 'bin/*' resources/demo-game "$tmp/web"
stamp=$(sed -n 's/.*timestamp="\([0-9A-Fa-f]*\)".*/\1/p' "$tmp/web/files.xml" | head -n1)
sed -n 's/^[[:space:]]*<[a-z]* path="\([^"]*\)" hash="\([0-9A-Fa-f]\{32\}\)".*/\2  \1/p' \
    "$tmp/web/files.xml" |
    sed -e 's|\\|/|g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" \
        -e 's/&amp;/\&/g' >"$tmp/files.md5"
[[ -s $tmp/files.md5 && -n $stamp ]] || fail "qm-publish wrote no usable files.xml"
bash server/serve-local.sh --timeout 900 "$tmp/web" >"$tmp/base-url" 2>"$tmp/serve.log" &
pids+=($!)
base_url=
for _ in $(seq 300); do
    base_url=$(head -n1 "$tmp/base-url" 2>/dev/null || true)
    [[ -n $base_url ]] && break
    sleep 0.1
done
[[ -n $base_url ]] || {
    cat "$tmp/serve.log" >&2
    fail "the server did not start"
}

game=$root/game
mkdir -p -- "$game" "$root/home/player/runtime"
chmod 700 "$root/home/player/runtime"
cp -a -- "$tmp/bundle/." "$game/"
"$build/tools/tallowin/tallowin" --url "$base_url" --game-path 'bin\game.sh' --shortcut-off \
    --backup-off "$tmp/bundle/quellmarch" -o "$game/quellmarch"
"$build/tools/tallowin/tallowin" --show "$game/quellmarch" | grep -qF "$base_url" ||
    fail "the configured copy does not show its server"

# ---- 3. ldd inside the root ---------------------------------------------------------------
# ldd inside the root for every ELF file under the root's folder $1 (absolute inside the root).
check_ldd_in_root() {
    local folder=$1 f elves=() unresolved elsewhere
    step "ldd of every file of $folder inside the root"
    while IFS= read -r -d '' f; do
        head -c 4 -- "$f" | grep -q $'\x7fELF' && elves+=("${f#"$root"}")
    done < <(find "$root$folder" -type f -print0)
    ((${#elves[@]} > 10)) || fail "$folder holds only ${#elves[@]} ELF files"
    unshare --mount --propagation private -- bash -c '
        mount -t proc proc "$1/proc"
        root=$1
        shift
        for f; do
            echo "## $f"
            chroot "$root" /usr/bin/ldd "$f" || echo "ldd failed: $f"
        done' _ "$root" "${elves[@]}" >"$tmp/ldd.txt" 2>&1
    unresolved=$(grep -E 'not found|ldd failed|not a dynamic' "$tmp/ldd.txt" || true)
    [[ -z $unresolved ]] || {
        cat "$tmp/ldd.txt" >&2
        fail "inside the root: $unresolved"
    }
    # Resolved only into the bundle or the root's own library folders.
    elsewhere=$(grep -E '=> /' "$tmp/ldd.txt" | grep -vE "=> ($folder/|/lib/|/usr/lib/|/lib64/)" || true)
    [[ -z $elsewhere ]] || fail "resolved outside the bundle and the system: $elsewhere"
    echo "${#elves[@]} files, every library resolved"
}
mkdir -p -- "$root/proc"
check_ldd_in_root /game
# The news panel's browser engine, bundled only on request: every file of it resolves as well.
if [[ -f $build/src/shell/libqm_news_webengine.so ]]; then
    step "Bundling the launcher with the news panel"
    bash scripts/bundle.sh --build "$build" --with-news "$tmp/bundle-news"
    mkdir -p -- "$root/news-game"
    cp -a -- "$tmp/bundle-news/." "$root/news-game/"
    check_ldd_in_root /news-game
    rm -rf -- "$root/news-game"
fi
# No file names a folder of the build machine: run paths are relative, qt.conf too.
named=$(grep -rlF -e "$build" -e "$source" "$tmp"/bundle* || true)
[[ -z $named ]] || fail "these files name the build tree: $named"

# ---- 4. The launcher in the root ----------------------------------------------------------
step "Running the bundled launcher inside the root under Xvfb"
mkdir -p -- "$tmp/fb" "$root/tmp/.X11-unix"
Xvfb -displayfd 8 -nolisten tcp -screen 0 1024x768x24 -fbdir "$tmp/fb" 8>"$tmp/display" \
    2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [[ -s $tmp/display ]] && break
    sleep 0.1
done
display=:$(head -n1 "$tmp/display")
[[ $display != : ]] || fail "Xvfb did not start"
export DISPLAY=$display
openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)
sleep 1
xcompmgr >"$tmp/xcompmgr.log" 2>&1 &
pids+=($!)
sleep 1

# The session: its own mount namespace (the mounts go with it), the host's X socket and /proc
# in the root, then the launcher by chroot with a clean environment.
cat >"$tmp/session.sh" <<'SESSION'
set -eu
mount --bind /tmp/.X11-unix "$ROOT/tmp/.X11-unix"
mount -t proc proc "$ROOT/proc"
echo $$ >"$PIDFILE"
date +%s%N >"$T0"
exec chroot "$ROOT" /usr/bin/env -i DISPLAY="$DISPLAY" HOME=/home/player \
    XDG_RUNTIME_DIR=/home/player/runtime PATH=/usr/bin:/bin LANG=C.UTF-8 /game/quellmarch
SESSION
ROOT=$root T0=$tmp/t0 PIDFILE=$tmp/pid timeout 300 unshare --mount --propagation private -- \
    bash "$tmp/session.sh" >"$tmp/launcher.log" 2>&1 &
session=$!
pids+=("$session")
# unshare, chroot and env replace themselves: the launcher keeps the session script's id.
launcher=
for _ in $(seq 100); do
    launcher=$(cat "$tmp/pid" 2>/dev/null || true)
    [[ -n $launcher ]] && break
    sleep 0.05
done
[[ -n $launcher ]] || fail "the session did not start: $(cat "$tmp/launcher.log")"
windows=
for _ in $(seq 1500); do
    windows=$(xdotool search --onlyvisible --pid "$launcher" 2>/dev/null || true)
    [[ -n $windows ]] && break
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.02
done
shown=$(date +%s%N)
if [[ -z $windows ]]; then
    cat "$tmp/launcher.log" >&2
    fail "the launcher showed no window"
fi
[[ $(readlink "/proc/$launcher/root") == "$root" ]] || fail "the launcher does not run in the root"
ms=$(((shown - $(cat "$tmp/t0")) / 1000000))
echo "window shown ${ms} ms after the launcher was started"

update_complete() {
    [[ -f $game/bin/data.dat ]] && (cd "$game" && md5sum --check --status --strict "$tmp/files.md5")
}
for _ in $(seq 1200); do
    update_complete && break
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
done
update_complete || {
    cat "$tmp/launcher.log" >&2
    fail "the launcher's update did not complete"
}
# A moment for the window to show the end of the run.
sleep 2
cp "/proc/$launcher/maps" "$tmp/maps"
mkdir -p -- "$artifacts"
shot=$artifacts/bundle-launcher-in-root.png
convert "xwd:$tmp/fb/Xvfb_screen0" "$shot"
# The launcher's largest window is where X says it is, and it shows the skin there, not a flat
# fill.
read -r wx wy ww wh < <(for w in $windows; do
    xwininfo -id "$w" |
        awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
             /Width:/ { w = $NF } /Height:/ { h = $NF } END { print w * h, x, y, w, h }'
done | sort -n | tail -n1 | cut -d' ' -f2-)
# The launcher has no quit of its own: end it as the demo does.
kill -TERM "$launcher"
wait "$session" || true
echo "launcher output:"
sed 's/^/  /' "$tmp/launcher.log"

# ---- 5. The result ------------------------------------------------------------------------
step "The game folder inside the root"
(cd "$game" && md5sum --check --strict "$tmp/files.md5")
data=$(od -An -v -t x8 --endian=little "$game/bin/data.dat" | tr -d ' \n')
((16#$data == 16#$stamp)) || fail "data.dat holds $data, files.xml has $stamp"
echo "data.dat holds the stamp $stamp"

step "The screenshot"
colours=$(convert "$shot" -crop "${ww}x${wh}+${wx}+${wy}" +repage -format %k info:)
echo "$shot: window ${ww}x${wh} at $wx,$wy with $colours colours"
((ww >= 200 && wh >= 100 && colours >= 64)) || fail "the screenshot does not show the window"

step "What the launcher mapped"
# Files only: System V and memfd segments show as "/SYSV..." and "/memfd:...".
mapped=$(awk '$6 ~ /^\// && $6 !~ /^\/(SYSV|memfd:)/ { print $6 }' "$tmp/maps" | sort -u)
outside=$(grep -v "^$root/" <<<"$mapped" || true)
[[ -z $outside ]] || fail "mapped from outside the root: $outside"
from_bundle=$(grep "^$game/" <<<"$mapped" | sed "s|^$game/||")
bundled=$(cd "$game" && find . -type f -name '*.so*' -printf '%P\n' | sort)
unused=$(comm -23 <(echo "$bundled") <(echo "$from_bundle"))
[[ -z $unused ]] || fail "bundled but never loaded: $unused"
system=$(grep -v "^$game/" <<<"$mapped" | sed "s|^$root||" | grep -E '\.so' || true)
echo "from the bundle: $(wc -l <<<"$from_bundle") files; from the system:"
sed 's/^/  /' <<<"$system"

# ---- 6. The plugins it really loads --------------------------------------------------------
# The build's launcher with every plugin of the system's Qt at hand, started the same way on
# the host, loads exactly the plugins the bundle holds.
step "The plugins the build's launcher loads from the system's Qt"
qt_plugins=$("$(command -v qtpaths6 || echo /usr/lib/qt6/bin/qtpaths6)" --query QT_INSTALL_PLUGINS)
host_game=$tmp/host-game
mkdir -p -- "$host_game" "$tmp/host-home/runtime"
chmod 700 "$tmp/host-home/runtime"
"$build/tools/tallowin/tallowin" --url "$base_url" --game-path 'bin\game.sh' --shortcut-off \
    --backup-off "$build/src/shell/quellmarch" -o "$host_game/quellmarch" >/dev/null
env -i DISPLAY="$DISPLAY" HOME="$tmp/host-home" XDG_RUNTIME_DIR="$tmp/host-home/runtime" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 "$host_game/quellmarch" >"$tmp/host-launcher.log" 2>&1 &
host=$!
pids+=("$host")
for _ in $(seq 1200); do
    [[ -f $host_game/bin/data.dat ]] && (cd "$host_game" && md5sum --check --status --strict "$tmp/files.md5") && break
    kill -0 "$host" 2>/dev/null || break
    sleep 0.1
done
[[ -n $(xdotool search --onlyvisible --pid "$host" 2>/dev/null || true) ]] ||
    fail "the build's launcher showed no window: $(cat "$tmp/host-launcher.log")"
host_plugins=$(awk -v dir="$qt_plugins/" 'index($6, dir) == 1 { print substr($6, length(dir) + 1) }' \
    "/proc/$host/maps" | sort -u)
kill -TERM "$host"
wait "$host" || true
bundle_plugins=$(cd "$game/launcher-lib/plugins" && find . -type f -printf '%P\n' | sort)
echo "loaded from $qt_plugins:"
sed 's/^/  /' <<<"$host_plugins"
[[ $host_plugins == "$bundle_plugins" ]] ||
    fail "the bundle holds the plugins $(tr '\n' ' ' <<<"$bundle_plugins"), the launcher loads $(tr '\n' ' ' <<<"$host_plugins")"

# ---- 7. Published as the README says, it updates itself ----------------------------------
# The bundle's files are game files and a newer configured launcher is the "self" entry: the
# launcher in a fresh folder of the root replaces itself, starts the new copy from the bundle's
# libraries, and that one brings the folder up to date.
step "A bundle published with qm-publish: the launcher updates itself inside the root"
published=$tmp/published-game
mkdir -p -- "$published"
cp -a -- resources/demo-game/. "$published/"
cp -a -- "$tmp/bundle/." "$published/"
"$build/tools/tallowin/tallowin" --url "$base_url" --game-path 'bin\game.sh' --shortcut-off \
    --backup-off --reserved newer "$tmp/bundle/quellmarch" -o "$tmp/quellmarch" >/dev/null
"$build/tools/publish/qm-publish" --quiet --critical 'bin/*' --self "$tmp/quellmarch" \
    --exclude quellmarch "$published" "$tmp/web"
sed -n 's/^[[:space:]]*<[a-z]* path="\([^"]*\)" hash="\([0-9A-Fa-f]\{32\}\)".*/\2  \1/p' \
    "$tmp/web/files.xml" |
    sed -e 's|\\|/|g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" \
        -e 's/&amp;/\&/g' >"$tmp/files2.md5"
grep -q '  quellmarch$' "$tmp/files2.md5" || fail "files.xml has no launcher entry"
grep -q '  launcher-lib/libQt6Core.so.6$' "$tmp/files2.md5" || fail "files.xml lists no library"
game2=$root/game2
mkdir -p -- "$game2"
cp -a -- "$game/launcher-lib" "$game/qt.conf" "$game/quellmarch" "$game2/"
! cmp -s "$game2/quellmarch" "$tmp/quellmarch" || fail "the two launcher copies are the same"
sed -i 's|/game/quellmarch$|/game2/quellmarch|' "$tmp/session.sh"
rm -f -- "$tmp/pid"
ROOT=$root T0=$tmp/t0 PIDFILE=$tmp/pid timeout 300 unshare --mount --propagation private -- \
    bash "$tmp/session.sh" >"$tmp/launcher2.log" 2>&1 &
pids+=($!)
for _ in $(seq 1800); do
    [[ -f $game2/bin/data.dat ]] && (cd "$game2" && md5sum --check --status --strict "$tmp/files2.md5") && break
    sleep 0.1
done
(cd "$game2" && md5sum --check --strict --quiet "$tmp/files2.md5") || {
    cat "$tmp/launcher2.log" >&2
    fail "the self-updated launcher did not bring the folder up to date"
}
# The copy running now is the new one, started inside the root.
running=$(in_root_launchers)
[[ -n $running ]] || fail "no launcher runs in the root after the self-update"
for pid in $running; do
    [[ $(readlink "/proc/$pid/exe") == "$game2/quellmarch" ]] || fail "process $pid is not the new launcher"
done
echo "replaced itself and updated $(wc -l <"$tmp/files2.md5") files, libraries among them"
echo "PASS"
