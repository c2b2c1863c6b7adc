#!/bin/bash
# make demo: bundles the demo player and the demo document with mkbundle,
# runs the bundle natively and, signed as it would ship, under Wine, and
# shows what the player saw and that the extraction folder is gone
# afterwards.
#
# Uses the builds of `make native` and `make win32` (DEMO_NATIVE and
# DEMO_WIN32 name other build folders); where 32-bit programs cannot run
# (a kernel without 32-bit support), the Windows part uses the x86-64
# build of the same sources instead, build/win64 (DEMO_WIN64). Works in
# build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
native=${DEMO_NATIVE:-build/native}
win32=${DEMO_WIN32:-build/win32}
wine_run=$top/tests/wine/wine-run
work=$top/build/demo
document=$top/tools/demo_document.txt

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
die() { echo "demo: $*" >&2; exit 1; }

# mkbundle.exe links zlib statically from libz-mingw-w64-dev.
if ! dpkg-query -W -f='${db:Status-Status}' libz-mingw-w64-dev 2>/dev/null | grep -qx installed; then
  if [ "$(id -u)" = 0 ]; then
    echo "demo: installing libz-mingw-w64-dev (zlib for mkbundle.exe)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libz-mingw-w64-dev >/dev/null
  else
    echo "demo: libz-mingw-w64-dev is missing (not root, so not installing): no mkbundle.exe"
  fi
fi
# Configure again (the library may have just come) and build what the demo uses.
cmake "$native" >/dev/null
cmake --build "$native" -j"${JOBS:-2}" --target runner mkbundle demo_player >/dev/null
# The Windows build that Wine can run here.
win=$win32 machine=i386
if ! CI= "$wine_run" --check i386 2>/dev/null && CI= "$wine_run" --check x86_64 2>/dev/null; then
  win=${DEMO_WIN64:-build/win64} machine=x86_64
  echo "demo: 32-bit programs cannot run on this machine: the Windows part runs the x86-64 build of the same sources ($win)"
  [ -f "$win/CMakeCache.txt" ] || cmake --preset win64 -B "$win" >/dev/null
fi
cmake "$win" >/dev/null
cmake --build "$win" -j"${JOBS:-2}" --target runner demo_player driver >/dev/null
cmake --build "$win" -j"${JOBS:-2}" --target mkbundle >/dev/null 2>&1 || true

mkbundle=$top/$native/bin/mkbundle
rm -rf "$work"
mkdir -p "$work/native" "$work/wine"
printf 'A companion file, extracted next to the player.\n' >"$work/notes.txt"

left_behind() {  # extraction folders in the given folders
  local found=0 folder
  for folder in "$@"; do
    if compgen -G "$folder/vexplay*" >/dev/null; then
      echo "   LEFT BEHIND: $(ls -d "$folder"/vexplay*)"
      found=1
    fi
  done
  [ $found = 0 ] && echo "   the extraction folder is gone"
  return 0
}

say "native: mkbundle create (stored document, imploded player, a companion file)"
"$mkbundle" create -o "$work/native/demo" --launcher "$native/bin/runner" \
  --player "$native/bin/demo_player" --name "$native/bin/demo_player=player" \
  --doc "$document" --name "$document=document.txt" --file "$work/notes.txt"
"$mkbundle" verify "$work/native/demo"

say "native: run the bundle: $work/native/demo hello world"
(cd "$work/native" && ./demo hello world) && status=0 || status=$?
echo "   the launcher's exit code: $status (1: the player ran)"
left_behind "$work/native"

say "native: the same with the document imploded (the player gets its extracted path)"
"$mkbundle" create -q -o "$work/native/demo2" --launcher "$native/bin/runner" \
  --player "$native/bin/demo_player" --name "$native/bin/demo_player=player" \
  --doc "$document" --name "$document=demo doc" --implode-doc
(cd "$work/native" && ./demo2 /x) && status=0 || status=$?
echo "   the launcher's exit code: $status"
left_behind "$work/native"

say "Windows: mkbundle create with runner.exe and demo_player.exe ($win)"
"$mkbundle" create -o "$work/wine/demo-unsigned.exe" --launcher "$win/bin/runner.exe" \
  --player "$win/bin/demo_player.exe" --name "$win/bin/demo_player.exe=player.exe" \
  --doc "$document" --name "$document=document.txt" --file "$work/notes.txt"

# A bundle ships signed: sign it after bundling, with a test certificate here.
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  say "Windows: sign the bundle (osslsigncode, a self-signed test certificate) and verify it"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=runner demo" \
    -keyout "$work/demo-key.pem" -out "$work/demo-cert.pem" 2>/dev/null
  osslsigncode sign -certs "$work/demo-cert.pem" -key "$work/demo-key.pem" -n "runner demo" \
    -in "$work/wine/demo-unsigned.exe" -out "$work/wine/demo.exe" >/dev/null
  osslsigncode verify -CAfile "$work/demo-cert.pem" "$work/wine/demo.exe" | tail -n 1
  "$mkbundle" verify "$work/wine/demo.exe"
else
  echo "demo: osslsigncode or openssl is missing: the Windows bundle stays unsigned"
  cp "$work/wine/demo-unsigned.exe" "$work/wine/demo.exe"
fi

export RUNNER_WINEPREFIX=${RUNNER_WINEPREFIX:-$top/$win/wine-prefix}
if ! "$wine_run" --check $machine 2>/dev/null; then
  "$wine_run" --check $machine || true
  say "Wine cannot run these Windows programs here: the Windows bundle is $work/wine/demo.exe"
  exit 0
fi
if [ -x "$win/bin/mkbundle.exe" ]; then
  say "Windows: mkbundle.exe verify demo.exe (under Wine)"
  "$wine_run" "$win/bin/mkbundle.exe" verify "Z:${work//\//\\}\\wine\\demo.exe"
fi
say "Windows: run demo.exe under Wine (the player is a GUI program: its report goes beside the bundle)"
bundle="Z:${work//\//\\}\\wine\\demo.exe"
status=$("$wine_run" "$top/$win/bin/driver.exe" --cwd "Z:${work//\//\\}\\wine" \
  --cmd "\"$bundle\" hello world") || true
echo "   the launcher's exit code: $status (1: the player ran)"
if [ -f "$work/wine/demo-report.txt" ]; then
  sed 's/^/   | /' "$work/wine/demo-report.txt"
else
  echo "   the player wrote no report"
fi
prefix=$("$wine_run" --prefix)
left_behind "$work/wine" "$prefix"/drive_c/users/*/Temp "$prefix/drive_c/windows"
