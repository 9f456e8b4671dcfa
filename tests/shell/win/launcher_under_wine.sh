#!/usr/bin/env bash
# The Windows launcher as a player meets it: quellmarch.exe under Wine on Xvfb with openbox,
# without and with a compositor (xcompmgr), updating a fresh folder from nginx + php-fpm.
# Checked: the update completes and the window shows the enabled Start and Full check pictures
# where the form puts them; the pointer finds the controls window on a button, the background
# window through the controls window's cut-away parts and nothing where the background picture
# is fully transparent; a drag keeps both windows together at every step; Start runs the game
# and ends the launcher with exit code 0; the desktop shortcut is written; without settings
# the launcher shows its box and ends with exit code 1.
# Usage: launcher_under_wine.sh QUELLMARCH_EXE TALLOWIN QM_PUBLISH SOURCE_DIR ARTIFACT_DIR
set -uo pipefail
exe=$1 tallowin=$2 publish=$3 source_dir=$4 artifacts=$5
for tool in wine xvfb-run openbox xcompmgr xdotool convert compare; do
    command -v "$tool" >/dev/null || { echo "launcher_under_wine: $tool is missing" >&2; exit 1; }
done
failures=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-winlauncher.XXXXXX")
server_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
export WINEPREFIX=$tmp/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=$tmp/home
mkdir -p "$WINEPREFIX" "$HOME" "$artifacts"
wineserver -p
wineboot -i >/dev/null 2>&1

"$publish" "$source_dir/tests/fixtures/game" "$tmp/web" >/dev/null || exit 1
bash "$source_dir/server/serve-local.sh" --timeout 900 "$tmp/web" >"$tmp/base-url" 2>"$tmp/serve.log" &
server_pid=$!
for _ in $(seq 100); do [[ -s $tmp/base-url ]] && break; sleep 0.1; done
base_url=$(head -n1 "$tmp/base-url")
[[ -n $base_url ]] || { cat "$tmp/serve.log" >&2; exit 1; }

# A session: the window manager, maybe a compositor, then the launcher in $play; the rest of
# the script's checks run inside it (session.sh, written below).
run_session() { # run_session MODE PLAY
    MODE=$1 PLAY=$2 TMP=$tmp timeout 240 xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $tmp/fb" \
        bash "$tmp/session.sh"
}
mkdir -p "$tmp/fb"
cat >"$tmp/session.sh" <<'SESSION'
set -u
cd "$PLAY"
openbox >/dev/null 2>&1 &
sleep 1
if [ "$MODE" = composite ]; then xcompmgr >/dev/null 2>&1 & sleep 1; fi
wine ./quellmarch.exe >"$TMP/launcher-$MODE.log" 2>&1 &
launcher=$!
i=0
until [ -f data.dat ] || [ -f bin/data.dat ] || [ $i -ge 900 ]; do sleep 0.1; i=$((i+1)); done
sleep 3
ids=$(xdotool search --name '^Quellmarch$' 2>/dev/null)
echo "$ids" >"$TMP/ids-$MODE"
convert "xwd:$TMP/fb/Xvfb_screen0" "$TMP/screen-$MODE.png"
first=$(echo "$ids" | head -n1)
eval "$(xdotool getwindowgeometry --shell "$first")"
echo "$X $Y" >"$TMP/origin-$MODE"
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
under() { xdotool mousemove $((X + $1)) $((Y + $2)); sleep 0.3
    eval "$(xdotool getmouselocation --shell)"; [ "$WINDOW" = "$((root))" ] && echo root || echo "$WINDOW"; }
{ echo "sky $(under 400 150)"; echo "start $(under 690 512)"; echo "corner $(under 3 3)"; } >"$TMP/under-$MODE"
# A drag from the sky (background window only) in three steps.
xdotool mousemove $((X + 400)) $((Y + 150)); sleep 0.3; xdotool mousedown 1; sleep 0.3
for s in 1 2 3; do
    xdotool mousemove_relative -- 10 7; sleep 0.5
    echo "step$s $(for w in $ids; do eval "$(xdotool getwindowgeometry --shell "$w")"; printf '%s,%s ' "$X" "$Y"; done)"
done >"$TMP/drag-$MODE"
xdotool mouseup 1; sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$first")"
xdotool mousemove $((X + 690)) $((Y + 512)) click 1
i=0
while kill -0 $launcher 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
if kill -0 $launcher 2>/dev/null; then echo running >"$TMP/exit-$MODE"; kill $launcher
else wait $launcher; echo $? >"$TMP/exit-$MODE"; fi
# The game starts on its own time (a batch file: the command interpreter first).
i=0
until [ -f started.txt ] || [ $i -ge 150 ]; do sleep 0.1; i=$((i+1)); done
SESSION

# The part of the screen where the form puts a picture, against that picture laid over the
# background picture: at most 3 % of its pixels may differ by more than 10 %.
shows_picture() { # shows_picture MODE PICTURE X Y
    local origin
    read -r ox oy <"$tmp/origin-$1"
    local size
    size=$(identify -format '%wx%h' "$2")
    convert "$source_dir/resources/skin/pack/-1.png" -crop "$size+$3+$4" +repage "$2" \
        -composite -background black -flatten "$tmp/expected.png"
    convert "$tmp/screen-$1.png" -crop "$size+$((ox + $3))+$((oy + $4))" +repage "$tmp/actual.png"
    local differing pixels
    differing=$(compare -metric AE -fuzz 10% "$tmp/expected.png" "$tmp/actual.png" null: 2>&1)
    pixels=$(( ${size%x*} * ${size#*x} ))
    echo "  $(basename "$2") at $3,$4: $differing of $pixels pixels differ"
    [ "${differing%.*}" -le $((pixels * 3 / 100)) ]
}
together_at_every_step() {
    local ok=0
    while read -r step a b; do
        [ "$a" = "$b" ] || { echo "  $step: $a $b"; ok=1; }
    done <"$tmp/drag-$1"
    [ $ok = 0 ] && [ "$(wc -l <"$tmp/drag-$1")" = 3 ] &&
        [ "$(head -n1 "$tmp/drag-$1" | cut -d' ' -f2)" != "$(tail -n1 "$tmp/drag-$1" | cut -d' ' -f2)" ]
}
pointer_finds() { # pointer_finds MODE: the sky is not the button's window, the corner is no window
    local sky start corner
    sky=$(sed -n 's/^sky //p' "$tmp/under-$1")
    start=$(sed -n 's/^start //p' "$tmp/under-$1")
    corner=$(sed -n 's/^corner //p' "$tmp/under-$1")
    echo "  sky $sky, start $start, corner $corner"
    [ "$sky" != root ] && [ "$start" != root ] && [ "$sky" != "$start" ] && [ "$corner" = root ]
}

for mode in plain composite; do
    play=$tmp/play-$mode
    mkdir -p "$play/bin"
    printf '@echo started> started.txt\r\n' >"$play/bin/start.bat"
    shortcut=()
    [ $mode = plain ] && shortcut=(--shortcut "Quellmarch Test")
    "$tallowin" --url "$base_url" --game-path 'bin\start.bat' "${shortcut[@]}" --backup-off \
        "$exe" -o "$play/quellmarch.exe" >/dev/null 2>&1 || exit 1
    echo "== $mode"
    run_session $mode "$play"
    cp "$tmp/screen-$mode.png" "$artifacts/launcher-windows-$mode.png" 2>/dev/null
    check "$mode: the update completed (install stamp written)" test -f "$play/bin/data.dat"
    check "$mode: two windows of the launcher" test "$(wc -w <"$tmp/ids-$mode")" = 2
    check "$mode: Start shows its enabled picture in its place" \
        shows_picture $mode "$source_dir/resources/skin/pack/56.png" 617 458
    check "$mode: Full check shows its enabled picture in its place" \
        shows_picture $mode "$source_dir/resources/skin/pack/53.png" 100 481
    check "$mode: the pointer finds each window where it shows, and nothing past the picture" \
        pointer_finds $mode
    check "$mode: a drag keeps both windows together at every step" together_at_every_step $mode
    check "$mode: Start ends the launcher with exit code 0" test "$(cat "$tmp/exit-$mode")" = 0
    check "$mode: Start ran the game" test -f "$play/started.txt"
done
# Minimise, Cancel and a close from the system, each in a run of its own in the updated folder.
cat >"$tmp/commands.sh" <<'COMMANDS'
cd "$PLAY"
openbox >/dev/null 2>&1 &
sleep 1
start_launcher() {
    wine ./quellmarch.exe >/dev/null 2>&1 &
    launcher=$!
    i=0
    until [ "$(xdotool search --onlyvisible --name '^Quellmarch$' 2>/dev/null | wc -l)" = 2 ] ||
        [ $i -ge 600 ]; do sleep 0.1; i=$((i+1)); done
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$(xdotool search --name '^Quellmarch$' | head -n1)")"
}
ended() { # ended NAME: the launcher's exit code, or "running"
    i=0
    while kill -0 $launcher 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
    if kill -0 $launcher 2>/dev/null; then echo running >"$TMP/$1"; kill $launcher; wait $launcher
    else wait $launcher; echo $? >"$TMP/$1"; fi
}
start_launcher
xdotool mousemove $((X + 711)) $((Y + 167)) click 1; sleep 1.5
xdotool search --onlyvisible --name '^Quellmarch$' 2>/dev/null | wc -l >"$TMP/minimised-visible"
kill $launcher; wait $launcher 2>/dev/null
start_launcher
xdotool mousemove $((X + 160)) $((Y + 533)) click 1
ended cancel-exit
start_launcher
xdotool key --window "$(xdotool search --name '^Quellmarch$' | head -n1)" alt+F4 2>/dev/null ||
    wmctrl -c Quellmarch
ended close-exit
# No server: the run's box, owned by the controls window so it stays above it.
wine ./offline.exe >/dev/null 2>&1 &
launcher=$!
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p'; }
i=0
box=
until [ -n "$box" ] || [ $i -ge 300 ]; do
    sleep 0.2; i=$((i+1))
    for w in $(xdotool search --onlyvisible --class offline.exe 2>/dev/null); do
        owner=$(transient_for "$w")
        [ -n "$owner" ] && [ "$(transient_for "$owner")" != "" ] && box=$w
    done
done
if [ -n "$box" ]; then
    echo "$(xdotool getwindowname "$box")" >"$TMP/offline-box"
    xdotool key --window "$box" Return; sleep 1
fi
eval "$(xdotool getwindowgeometry --shell "$(xdotool search --name '^Quellmarch$' | head -n1)")"
xdotool mousemove $((X + 160)) $((Y + 533)) click 1
ended offline-exit
COMMANDS
"$tallowin" --url http://127.0.0.1:9/ --game-path 'bin\start.bat' --backup-off "$exe" \
    -o "$tmp/play-plain/offline.exe" >/dev/null 2>&1 || exit 1
PLAY=$tmp/play-plain TMP=$tmp timeout 240 xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$tmp/commands.sh"
check "Minimise hides both windows" test "$(cat "$tmp/minimised-visible" 2>/dev/null)" = 0
check "Cancel ends the launcher with exit code 0" test "$(cat "$tmp/cancel-exit" 2>/dev/null)" = 0
check "a close from the system ends it with exit code 0" \
    test "$(cat "$tmp/close-exit" 2>/dev/null)" = 0
check "without a server: the run's box, owned by the controls window" test -s "$tmp/offline-box"
check "without a server: Cancel after the box ends with exit code 0" \
    test "$(cat "$tmp/offline-exit" 2>/dev/null)" = 0

link=$(find "$WINEPREFIX/drive_c/users" "$HOME" -name 'Quellmarch Test.lnk' 2>/dev/null | head -n1)
check "the desktop shortcut was written as a shell link" \
    test -n "$link" -a "$(head -c4 "$link" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 4c000000

# Self-update: an older copy finds a newer one in the list, fetches it, hands over to
# update.bat and ends; the batch file puts the new copy in place and starts it, and the new
# copy brings the game folder up to date.
mkdir -p "$tmp/newer" "$tmp/play-self"
"$tallowin" --url "$base_url" --game-path 'bin\game.exe' --reserved newer --backup-off \
    "$exe" -o "$tmp/newer/quellmarch.exe" >/dev/null 2>&1 || exit 1
"$tallowin" --url "$base_url" --game-path 'bin\game.exe' --reserved older --backup-off \
    "$exe" -o "$tmp/play-self/quellmarch.exe" >/dev/null 2>&1 || exit 1
"$publish" --self "$tmp/newer/quellmarch.exe" "$source_dir/tests/fixtures/game" "$tmp/web" \
    >/dev/null || exit 1
newer=$(md5sum <"$tmp/newer/quellmarch.exe")
cat >"$tmp/self.sh" <<'SELF'
cd "$PLAY"
openbox >/dev/null 2>&1 &
sleep 1
wine ./quellmarch.exe >/dev/null 2>&1 &
i=0
until { [ "$(md5sum <quellmarch.exe)" = "$NEWER" ] && [ -f bin/data.dat ] && [ ! -f update.bat ]; } ||
    [ $i -ge 1800 ]; do sleep 0.1; i=$((i+1)); done
ls >"$TMP/self-listing"
wineserver -k
SELF
PLAY=$tmp/play-self NEWER=$newer TMP=$tmp timeout 240 xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$tmp/self.sh"
wineserver -p
check "self-update: the newer launcher took the older one's place" \
    test "$(md5sum <"$tmp/play-self/quellmarch.exe")" = "$newer"
check "self-update: the newer launcher updated the game, the batch file is gone" \
    test -f "$tmp/play-self/bin/data.dat" -a ! -e "$tmp/play-self/update.bat" \
    -a ! -e "$tmp/play-self/quellmarch.exe.new"

# Without settings: the box, then exit code 1.
mkdir -p "$tmp/bare"
cp "$exe" "$tmp/bare/quellmarch.exe"
cat >"$tmp/bare.sh" <<'BARE'
cd "$BARE"
wine ./quellmarch.exe >/dev/null 2>&1 &
launcher=$!
i=0
until xdotool search --name '^Error$' >/dev/null 2>&1 || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done
xdotool search --name '^Error$' >/dev/null 2>&1 && echo box >"$TMP/bare-box"
sleep 0.5
xdotool key --window "$(xdotool search --name '^Error$' | head -n1)" Return 2>/dev/null
i=0
while kill -0 $launcher 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
wait $launcher
echo $? >"$TMP/bare-exit"
BARE
BARE=$tmp/bare TMP=$tmp timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash "$tmp/bare.sh"
check "without settings: the \"Error\" box" test -f "$tmp/bare-box"
check "without settings: exit code 1" test "$(cat "$tmp/bare-exit" 2>/dev/null)" = 1

echo "launcher_under_wine: $failures failed"
exit $((failures != 0))
