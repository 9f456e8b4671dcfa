#!/usr/bin/env bash
# A Windows program given its resources, then signed (Authenticode, a throw-away certificate):
# the signature verifies, covers the resources, and the program still reads them; writing new
# resources drops the signature, and signing again verifies again.
# Usage: signed-program.sh WINE QM-RESBLOCK.EXE RESOURCE-PROBE.EXE
set -euo pipefail
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
wine=$1 resblock=$2 probe=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-signed-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
sign() { # in out
    osslsigncode sign -certs cert.pem -key key.pem -n Quellmarch -in "$1" -out "$2" >/dev/null
}
verifies() {
    osslsigncode verify -CAfile cert.pem -in "$1" >verify.log 2>&1
}
reads() { # program expected
    local got
    got=$("$wine" "$1" 64832 2>/dev/null) || fail "$1 does not read its resource"
    [[ $got == "$2" ]] || fail "$1 reads '$got', not '$2'"
}

openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=quellmarch-test -days 2 \
    -keyout key.pem -out cert.pem 2>/dev/null
cp "$probe" probe.exe
printf 'first settings' >first.bin
printf 'second settings' >second.bin
"$wine" "$resblock" probe.exe RCDATA:64832=first.bin 2>/dev/null
reads probe.exe 'first settings'

sign probe.exe signed.exe
verifies signed.exe || fail "the signed program does not verify: $(cat verify.log)"
reads signed.exe 'first settings'

# The resources are covered: one byte changed in them breaks the signature.
python3 - <<'PY'
data = bytearray(open("signed.exe", "rb").read())
at = data.rfind(b"first settings")
data[at] ^= 1
open("tampered.exe", "wb").write(data)
PY
! verifies tampered.exe || fail "a changed resource still verifies"

# New resources: the old signature goes with the old block, and a new one verifies.
"$wine" "$resblock" signed.exe RCDATA:64832=second.bin 2>/dev/null
reads signed.exe 'second settings'
! verifies signed.exe || fail "a rewritten program still claims its old signature"
sign signed.exe resigned.exe
verifies resigned.exe || fail "the re-signed program does not verify: $(cat verify.log)"
reads resigned.exe 'second settings'
echo "signed program: ok"
