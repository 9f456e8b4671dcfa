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
#   6. (the launcher's part goes here)
#   7. stop the server and remove the temporary folder
#
# Usage: scripts/demo.sh [--skip-setup] [--keep] [build-dir]   (default build dir: build)
#   --skip-setup  use the tools already built in build-dir
#   --keep        keep the temporary folder (web root and game folder) and print its path
set -euo pipefail
cd "$(dirname "$0")/.."

skip_setup=0
keep=0
build=build
while (($#)); do
    case $1 in
    --skip-setup) skip_setup=1 ;;
    --keep) keep=1 ;;
    -h | --help)
        sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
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
    if ! bash scripts/setup.sh "$build" >"$build/demo-setup.log" 2>&1; then
        tail -n 40 "$build/demo-setup.log" >&2
        echo "demo: setup failed; the whole log is in $build/demo-setup.log" >&2
        exit 1
    fi
    echo "built"
fi
publish=$build/tools/publish/qm-publish
updater=$build/tools/update/qm-update
for tool in "$publish" "$updater"; do
    [[ -x $tool ]] || {
        echo "demo: missing $tool (build it, or run without --skip-setup)" >&2
        exit 1
    }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-demo.XXXXXX")
web=$tmp/web
game=$tmp/game
server_pid=
cleanup() {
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

# ---- 2. Publish -----------------------------------------------------------------------------
step "Publishing resources/demo-game into a temporary web root"
"$publish" --critical 'bin/*' resources/demo-game "$web"
manifest_stamp=$(sed -n 's/.*timestamp="\([0-9A-Fa-f]*\)".*/\1/p' "$web/files.xml" | head -n1)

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
step "Updating a fresh game folder with qm-update"
echo "\$ qm-update --folder $game --base-url $base_url --game-path 'bin\\game.sh'"
"$updater" --folder "$game" --base-url "$base_url" --game-path 'bin\game.sh' || {
    echo "demo: qm-update failed (exit status $?)" >&2
    exit 1
}

step "Running it again: the folder is up to date"
"$updater" --folder "$game" --base-url "$base_url" --game-path 'bin\game.sh' || {
    echo "demo: qm-update failed (exit status $?)" >&2
    exit 1
}

# ---- 5. The result --------------------------------------------------------------------------
step "The game folder"
(cd "$game" && find . -type f -printf '%10s  %P\n' | sort -k2)

step "Each file's MD5 against files.xml"
# One "<element> path=... hash=..." per line, as qm-publish writes it; paths turn to "/" and
# lose their XML escapes.
sed -n 's/^[[:space:]]*<[a-z]* path="\([^"]*\)" hash="\([0-9A-Fa-f]\{32\}\)".*/\2  \1/p' \
    "$web/files.xml" |
    sed -e 's|\\|/|g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" \
        -e 's/&amp;/\&/g' >"$tmp/files.md5"
(cd "$game" && md5sum --check --strict "$tmp/files.md5")
echo "$(wc -l <"$tmp/files.md5") files, every digest as files.xml lists it"

step "The install stamp"
stamp=$(od -An -v -t x8 --endian=little "$game/bin/data.dat" | tr -d ' \n')
printf 'bin/data.dat holds %s; files.xml has %s\n' "$stamp" "$manifest_stamp"
if ((16#$stamp != 16#$manifest_stamp)); then
    echo "demo: data.dat does not hold the manifest's stamp" >&2
    exit 1
fi

# ---- 6. The launcher ------------------------------------------------------------------------
# The launcher's part of the demo goes here, while the server still runs: a copy configured
# with tallowin for "$base_url" and the game path bin\game.sh, placed in a folder of its own
# and started there.

# ---- 7. Stop --------------------------------------------------------------------------------
step "Stopping the server"
kill -TERM "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
echo "done"
