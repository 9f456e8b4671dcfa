#!/bin/sh
# Demo game: says hello from the folder the launcher started it in.
here=$(cd "$(dirname "$0")/.." && pwd)
version=$(cat "$here/data/version.txt" 2>/dev/null || echo unknown)
msg="Quellmarch demo game $version started in $here"
echo "$msg"
if [ -n "$DISPLAY" ] && command -v xmessage >/dev/null 2>&1; then
    xmessage -center -timeout 10 "$msg" &
fi
exit 0
