#!/usr/bin/env bash
# The demo: a real update of a game folder from a local update server.
#
#   1. install the Debian packages and build (scripts/setup.sh)
#   2. publish the bundled demo game (resources/demo-game) with qm-publish into a temporary
#      web root
#   3. serve it with nginx + php-fpm on 127.0.0.1 (server/serve-local.sh)
#   4. bring a fresh game folder up to date with the headless updater qm-update, then run it
#      once more to show that nothing is left to do
#   5. show the result: the files, each digest checked against files.xml, data.dat's stamp
#   6. the launcher itself: a copy configured with tallowin (this server, bin\game.sh, no
#      desktop shortcut) updates another fresh folder. With a display (DISPLAY or
#      WAYLAND_DISPLAY) it opens its window there and the demo waits until the player closes
#      it or presses Start; without one it runs under Xvfb with openbox and xcompmgr until the
#      update is complete, a screenshot goes to <build-dir>/demo/, and the launcher is ended.
#      The folder is then shown as in step 5.
#   7. stop the server and remove the temporary folder
# With --windows, steps 4 to 6 use the Windows build (qm-update.exe, quellmarch.exe, built into
# build-windows/ by scripts/windows-setup.sh and the "windows" preset) under Wine, the launcher
# always under Xvfb; its screenshot goes beside the Linux one as launcher-windows-after-update.png.
#
# Usage: scripts/demo.sh [--skip-setup] [--keep] [--xvfb] [--bundle] [--windows] [build-dir]
#        (default build-dir: build)
#   --skip-setup  use the tools already built in build-dir
#   --keep        keep the temporary folder (web root and game folders) and print its path
#   --xvfb        run the launcher under Xvfb even when a display exists
#   --bundle      step 6 runs the launcher from a bundle (scripts/bundle.sh), as players get it
#   --windows     update with qm-update.exe under Wine, in a Wine prefix of its own
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
cd "$(dirname "$0")/.."

skip_setup=0
keep=0
xvfb=0
bundle=0
windows=0
build=build
while (($#)); do
    case $1 in
    --skip-setup) skip_setup=1 ;;
    --keep) keep=1 ;;
    --xvfb) xvfb=1 ;;
    --bundle) bundle=1 ;;
    --windows) windows=1 ;;
    -h | --help)
        sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    -*)
        echo "demo: unknown option $1" >&2
        exit 2
        ;;
    *) build=$1 ;;
    esac
    shift
done

step() { printf '\n==> %s\n' "$*"; }

# ---- 1. Install and build -------------------------------------------------------------------
if ((skip_setup)); then
    step "Using the tools built in $build"
else
    step "Installing packages and building into $build (log: $build/demo-setup.log)"
    mkdir -p "$build"
    # Only what the demo runs: the tests are not built.
    if ! bash scripts/setup.sh "$build" qm-publish qm-update tallowin quellmarch \
        >"$build/demo-setup.log" 2>&1; then
        tail -n 40 "$build/demo-setup.log" >&2
        echo "demo: setup failed; the whole log is in $build/demo-setup.log" >&2
        exit 1
    fi
    echo "built"
fi
publish=$build/tools/publish/qm-publish
updater=$build/tools/update/qm-update
tallowin=$build/tools/tallowin/tallowin
launcher=$build/src/shell/quellmarch
for tool in "$publish" "$updater" "$tallowin" "$launcher"; do
    [[ -x $tool ]] || {
        echo "demo: missing $tool (build it, or run without --skip-setup)" >&2
        exit 1
    }
done
out=$(realpath -m -- "$build/demo")
updater_run=("$updater")
if ((windows)); then
    step "Building qm-update.exe for Windows (log: build-windows/demo-setup.log)"
    mkdir -p build-windows
    if ! { bash scripts/windows-setup.sh && cmake --preset windows &&
        cmake --build build-windows --target qm-update quellmarch; } >build-windows/demo-setup.log 2>&1; then
        tail -n 40 build-windows/demo-setup.log >&2
        echo "demo: the Windows build failed; the whole log is in build-windows/demo-setup.log" >&2
        exit 1
    fi
    echo "built build-windows/tools/update/qm-update.exe"
    updater_run=(wine build-windows/tools/update/qm-update.exe)
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-demo.XXXXXX")
web=$tmp/web
game=$tmp/game
server_pid=
session_pid=
cleanup() {
    if ((windows)); then
        wineserver -k 2>/dev/null || true
    fi
    # The launcher's session first: ending timeout(1) ends everything it started.
    if [[ -n $session_pid ]]; then
        kill -TERM "$session_pid" 2>/dev/null || true
        wait "$session_pid" 2>/dev/null || true
    fi
    if [[ -n $server_pid ]]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if ((keep)); then
        echo "demo: kept $tmp"
    else
        rm -rf -- "$tmp"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if ((windows)); then
    step "Making a Wine prefix of the demo's own"
    export WINEPREFIX=$tmp/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    wineserver -p
    wineboot -i >/dev/null 2>&1
    echo "WINEPREFIX=$WINEPREFIX"
fi

# ---- 2. Publish -----------------------------------------------------------------------------
step "Publishing resources/demo-game into a temporary web root"
"$publish" --critical 'bin/*' resources/demo-game "$web"
manifest_stamp=$(sed -n 's/.*timestamp="\([0-9A-Fa-f]*\)".*/\1/p' "$web/files.xml" | head -n1)
# Each file's digest as md5sum reads it: one "<element> path=... hash=..." per line, as
# qm-publish writes it; paths turn to "/" and lose their XML escapes.
sed -n 's/^[[:space:]]*<[a-z]* path="\([^"]*\)" hash="\([0-9A-Fa-f]\{32\}\)".*/\2  \1/p' \
    "$web/files.xml" |
    sed -e 's|\\|/|g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" \
        -e 's/&amp;/\&/g' >"$tmp/files.md5"

# ---- 3. Serve -------------------------------------------------------------------------------
step "Serving it with nginx + php-fpm on 127.0.0.1"
# The server stops by itself after ten minutes should this script be killed.
bash server/serve-local.sh --timeout 600 "$web" >"$tmp/base-url" 2>"$tmp/serve.log" &
server_pid=$!
base_url=
for _ in $(seq 300); do
    base_url=$(head -n1 "$tmp/base-url" 2>/dev/null || true)
    [[ -n $base_url ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ -z $base_url ]]; then
    cat "$tmp/serve.log" >&2
    echo "demo: the server did not start" >&2
    exit 1
fi
echo "update server: $base_url"

# ---- 4. Update a fresh folder ---------------------------------------------------------------
step "Updating a fresh game folder with ${updater_run[*]##*/}"
echo "\$ ${updater_run[*]##*/} --folder $game --base-url $base_url --game-path 'bin\\game.sh'"
"${updater_run[@]}" --folder "$game" --base-url "$base_url" --game-path 'bin\game.sh' || {
    echo "demo: qm-update failed (exit status $?)" >&2
    exit 1
}

step "Running it again: the folder is up to date"
"${updater_run[@]}" --folder "$game" --base-url "$base_url" --game-path 'bin\game.sh' || {
    echo "demo: qm-update failed (exit status $?)" >&2
    exit 1
}

# ---- 5. The result --------------------------------------------------------------------------
# The files of game folder $1, each checked against files.xml, and its install stamp.
show_folder() {
    local folder=$1 stamp
    step "The game folder $folder"
    (cd "$folder" && find . -type f -printf '%10s  %P\n' | sort -k2)

    step "Each file's MD5 against files.xml"
    (cd "$folder" && md5sum --check --strict "$tmp/files.md5")
    echo "$(wc -l <"$tmp/files.md5") files, every digest as files.xml lists it"

    step "The install stamp"
    stamp=$(od -An -v -t x8 --endian=little "$folder/bin/data.dat" | tr -d ' \n')
    printf 'bin/data.dat holds %s; files.xml has %s\n' "$stamp" "$manifest_stamp"
    if ((16#$stamp != 16#$manifest_stamp)); then
        echo "demo: data.dat does not hold the manifest's stamp" >&2
        exit 1
    fi
}
show_folder "$game"

# ---- 6. The launcher ------------------------------------------------------------------------
play=$tmp/launcher-game
mkdir -p "$play"
if ((bundle)); then
    step "Bundling the launcher and putting the bundle in a fresh folder"
    bash scripts/bundle.sh --build "$build" "$tmp/bundle"
    cp -a "$tmp/bundle/." "$play/"
    launcher=$tmp/bundle/quellmarch
fi
step "Configuring a launcher copy with tallowin and putting it in the folder"
launcher_copy=quellmarch
launch=(env QT_QPA_PLATFORM=xcb ./quellmarch)
if ((windows)); then
    launcher=build-windows/src/shell/win/quellmarch.exe launcher_copy=quellmarch.exe
    launch=(wine ./quellmarch.exe)
    xvfb=1
fi
echo "\$ tallowin --url $base_url --game-path 'bin\\game.sh' --shortcut-off --backup-off $launcher_copy -o $play/$launcher_copy"
"$tallowin" --url "$base_url" --game-path 'bin\game.sh' --shortcut-off --backup-off \
    "$launcher" -o "$play/$launcher_copy"

# Complete: the install stamp is written and every file is as files.xml lists it.
update_complete() {
    [[ -f $play/bin/data.dat ]] && (cd "$play" && md5sum --check --status --strict "$tmp/files.md5")
}

if ((!xvfb)) && [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
    step "Starting the launcher on your display: press Start (runs the demo game) or close it"
    status=0
    (cd "$play" && ./quellmarch) || status=$?
    echo "the launcher ended with exit status $status"
    if ! update_complete; then
        echo "demo: the launcher was closed before its update was complete" >&2
        (cd "$play" && find . -type f -printf '%10s  %P\n' | sort -k2)
        exit 1
    fi
else
    for need in xvfb-run Xvfb openbox xcompmgr convert md5sum; do
        command -v "$need" >/dev/null || {
            echo "demo: $need is missing (scripts/setup.sh installs it)" >&2
            exit 1
        }
    done
    step "Starting the launcher under Xvfb with openbox and xcompmgr (no display here)"
    mkdir -p "$out" "$tmp/home/.config" "$tmp/home/runtime" "$tmp/fb"
    chmod 700 "$tmp/home/runtime"
    shot=$out/launcher-after-update.png
    ((windows)) && shot=$out/launcher-windows-after-update.png
    rm -f -- "$shot"
    # One X session: window manager, then compositor, then the launcher, which is ended once its
    # update is complete and the screen is taken. The screen is read from the X server's
    # framebuffer file: reading it back through the X protocol (xwd) showed black windows here.
    cat >"$tmp/session.sh" <<'SESSION'
set -u
cd "$PLAY"
openbox >"$LOGS/openbox.log" 2>&1 &
wm=$!
sleep 1
xcompmgr >"$LOGS/xcompmgr.log" 2>&1 &
compositor=$!
sleep 1
HOME=$LAUNCHER_HOME XDG_CONFIG_HOME=$LAUNCHER_HOME/.config XDG_RUNTIME_DIR=$LAUNCHER_HOME/runtime \
    $LAUNCH >"$LOGS/launcher.log" 2>&1 &
launcher=$!
echo "launcher started (pid $launcher), waiting for its update to complete"
started=$(date +%s%N)
ticks=0
until [ -f bin/data.dat ] && md5sum --check --status --strict "$FILES"; do
    if ! kill -0 "$launcher" 2>/dev/null; then
        wait "$launcher"
        echo "the launcher ended on its own (exit status $?) before the update was complete"
        exit 1
    fi
    ticks=$((ticks + 1))
    if [ "$ticks" -ge 1200 ]; then
        echo "the update did not complete within two minutes"
        convert "xwd:$FBDIR/Xvfb_screen0" "$SHOT" && echo "the screen as it was: $SHOT"
        kill -TERM "$launcher"
        exit 1
    fi
    sleep 0.1
done
tenths=$((($(date +%s%N) - started) / 100000000))
echo "update complete after $((tenths / 10)).$((tenths % 10)) s"
# A moment for the window to show the end of the run.
sleep 2
convert "xwd:$FBDIR/Xvfb_screen0" "$SHOT" && echo "screen taken"
# The launcher has no quit of its own (Close, Cancel and Start are the player's): end it.
kill -TERM "$launcher"
wait "$launcher"
echo "launcher ended by SIGTERM (exit status $?)"
kill -TERM "$compositor" "$wm" 2>/dev/null
wait "$compositor" "$wm" 2>/dev/null
exit 0
SESSION
    # The session and everything in it end after four minutes whatever happens.
    env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM PLAY="$play" LOGS="$tmp" \
        LAUNCHER_HOME="$tmp/home" FILES="$tmp/files.md5" FBDIR="$tmp/fb" SHOT="$shot" \
        LAUNCH="${launch[*]}" \
        timeout 240 xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $tmp/fb" \
        bash "$tmp/session.sh" &
    session_pid=$!
    status=0
    wait "$session_pid" || status=$?
    session_pid=
    if ((status != 0)) || ! update_complete; then
        echo "demo: the launcher's run failed (session exit status $status); its output:" >&2
        cat "$tmp/launcher.log" >&2 2>/dev/null || true
        exit 1
    fi
    if [[ -s $shot ]]; then
        echo "screenshot: $shot"
    else
        echo "demo: no screenshot was taken" >&2
        exit 1
    fi
fi
show_folder "$play"

# ---- 7. Stop --------------------------------------------------------------------------------
step "Stopping the server"
kill -TERM "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
echo "done"
