#!/bin/bash
# The Debian package of `make package`, installed and used as a user would:
# its files and stated dependencies, mkbundle create without --launcher (from
# a folder that holds a decoy runner.exe), the bundle it writes run, the
# manual page rendered by `man -l`; then the package is removed again.
#
#   tests/package/deb_test.sh PACKAGE.deb NATIVE-BUILD
#
# As root under CI=true the package goes into the system with dpkg -i;
# elsewhere into a scratch root (dpkg --root: its own file list and status,
# nothing outside changes), which suits a shared machine.
#
# The bundle's launcher image is the installed i686 runner.exe. Here the
# native runner of NATIVE-BUILD runs it: RUNNER_TEST_MODULE_PATH (a test
# control of the POSIX layer) makes the runner walk the bundle as its own
# file, and the native test player stands in for the player.
set -euo pipefail

die() { echo "deb_test: $*" >&2; exit 2; }
[ $# = 2 ] || die "usage: deb_test.sh PACKAGE.deb NATIVE-BUILD"
[ -f "$1" ] || die "no package '$1': make package"
deb=$(realpath "$1")
native=$(realpath "$2")
for program in runner test_player; do
  [ -x "$native/bin/$program" ] || die "$native/bin/$program is missing: make native"
done

problems=0
check() {  # WHAT CONDITION-COMMAND...
  local what=$1
  shift
  if "$@" >/dev/null; then echo "ok     $what"; else echo "FAILED $what"; problems=$((problems + 1)); fi
}

package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
work=$(mktemp -d "${TMPDIR:-/tmp}/runner-deb-test.XXXXXX")
if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
  root=  # the system
  dpkg=(dpkg)
  if dpkg-query -W "$package" >/dev/null 2>&1; then
    die "$package is installed already: not replacing it"
  fi
else
  # dpkg checks dependencies against the scratch root's empty status:
  # depends_met below checks them against this system instead.
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  dpkg=(dpkg --root="$root" --log="$work/dpkg.log" --force-depends)
  [ "$(id -u)" = 0 ] || dpkg+=(--force-not-root)
fi
installed=false
finish() {
  if [ $problems = 0 ]; then
    echo "deb_test: $(basename "$deb") passed"
  else
    echo "deb_test: $problems problems with $(basename "$deb")"
    exit 1
  fi
}
cleanup() {
  if $installed; then "${dpkg[@]}" --purge "$package" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the package's files and dependencies ------------------------------------
files() { dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort; }
expected="./usr/bin/mkbundle
./usr/share/doc/runner/README.md
./usr/share/doc/runner/README.mkbundle.md
./usr/share/man/man1/mkbundle.1.gz
./usr/share/runner/runner.exe"
check "the package holds mkbundle, runner.exe, the manual page and the READMEs" \
  test "$(files)" = "$expected"
if [ "$(files)" != "$expected" ]; then diff <(echo "$expected") <(files) || true; fi

depends_met() {  # every stated dependency is installed on this system
  local depends dep alt name op want have met
  depends=$(dpkg-deb -f "$deb" Depends)
  [ -n "$depends" ] || { echo "   no dependencies stated"; return 1; }
  IFS=',' read -ra deps <<<"$depends"
  for dep in "${deps[@]}"; do
    met=false
    IFS='|' read -ra alts <<<"$dep"
    for alt in "${alts[@]}"; do
      read -r name op want <<<"${alt//[()]/ }"
      have=$(dpkg-query -W -f='${Version}' "$name:$arch" 2>/dev/null ||
             dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || continue
      [ -z "$op" ] || dpkg --compare-versions "$have" "$op" "$want" || continue
      met=true
    done
    $met || { echo "   not met here: $dep"; return 1; }
  done
}
check "its dependencies are stated and met ($(dpkg-deb -f "$deb" Depends))" depends_met

# ---- install ----------------------------------------------------------------------
"${dpkg[@]}" -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; die "dpkg -i failed"; }
installed=true
echo "       installed $package $version into ${root:-/}"
mkbundle=$root/usr/bin/mkbundle
launcher=$root/usr/share/runner/runner.exe
check "runner.exe is the i686 launcher" \
  grep -q "PE32 executable (GUI) Intel 80386" <(file -b "$launcher")
check "mkbundle --version says $version" test "$("$mkbundle" --version)" = "mkbundle $version"

# ---- a bundle without --launcher ----------------------------------------------------
mkdir "$work/elsewhere" "$work/show"
printf 'a decoy: the current folder is never where the launcher comes from\n' \
  >"$work/elsewhere/runner.exe"
head -c 70000 /dev/urandom >"$work/talk.pres"
created=$(cd "$work/elsewhere" &&
          "$mkbundle" create -o "$work/show/show.exe" --player "$native/bin/test_player" \
            --doc "$work/talk.pres" 2>&1) || true
check "mkbundle create works without --launcher" test -f "$work/show/show.exe"
if [ ! -f "$work/show/show.exe" ]; then
  echo "$created" | sed 's/^/   | /'
  finish
fi
check "... says which launcher it took" grep -qF "launcher: $launcher" <<<"$created"
check "... and took the installed runner.exe" \
  cmp -s -n "$(stat -c %s "$launcher")" "$launcher" "$work/show/show.exe"
check "mkbundle verify finds the bundle good" "$mkbundle" verify "$work/show/show.exe"
rows=$("$mkbundle" list --json "$work/show/show.exe")
check "mkbundle list --json: END is runner.exe, DOC is stored, PLAY imploded" python3 -c '
import json, sys
rows = json.loads(sys.argv[1])
assert [r["tag"] for r in rows] == ["END ", "DOC ", "PLAY"], rows
assert rows[0]["name"] == "runner.exe" and rows[0]["stored_size"] == int(sys.argv[2])
assert rows[1]["method"] == "stored" and rows[2]["method"] == "imploded"
' "$rows" "$(stat -c %s "$launcher")"

# ---- the bundle runs -----------------------------------------------------------------
mkdir "$work/tmp"
status=0
(cd "$work/elsewhere" &&
 RUNNER_TEST_MODULE_PATH="$work/show/show.exe" RUNNER_TEST_REPORT="$work/report.txt" \
 TMPDIR="$work/tmp" "$native/bin/runner" hello /x) || status=$?
report() {  # LINE...: the test player's report holds every line
  local line
  for line in "$@"; do grep -qxF -- "$line" "$work/report.txt" 2>/dev/null || return 1; done
}
offset=$(python3 -c '
import json, sys
print([r for r in json.loads(sys.argv[1]) if r["tag"] == "DOC "][0]["offset"])' "$rows")
check "the bundle runs: the launcher's exit code is 1 (the player ran): $status" test "$status" = 1
check "... the player got the user's arguments" report arg=hello arg=/x
check "... and reads the document in place at offset $offset" \
  report doc.kind=inplace "doc.offset=$offset"
check "... its first bytes" report "doc.head=$(head -c 64 "$work/talk.pres" | od -An -tx1 -v | tr -d ' \n')"
check "... and the extraction folder is gone" \
  test -z "$(find "$work/show" "$work/tmp" "$work/elsewhere" -name 'vexplay*')"

# ---- the manual page ---------------------------------------------------------------
page=$root/usr/share/man/man1/mkbundle.1.gz
MANWIDTH=100 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" || true
check "man -l renders the page without warnings" test -s "$work/page.txt" -a ! -s "$work/page.err"
sed 's/^/   | /' "$work/page.err"
shows() {  # TEXT...: the rendered page holds every text
  local text missing=()
  for text in "$@"; do grep -qF -- "$text" "$work/page.txt" || missing+=("$text"); done
  [ ${#missing[@]} = 0 ] || { printf '   missing: %s\n' "${missing[@]}" >&2; return 1; }
}
check "... it has the name, the version, every subcommand with its options, the exit status and an example" \
  shows "mkbundle - write, list, verify and extract runner bundles" "mkbundle $version" \
        "mkbundle create [OPTIONS]" "--launcher" "--player" "--folder-limit" \
        "mkbundle list [OPTIONS] bundle" "--json" "mkbundle verify [OPTIONS] bundle" "--no-crc" \
        "mkbundle extract [OPTIONS] bundle" "--all" "EXIT STATUS" "130" "EXAMPLES" \
        "mkbundle create -o show.exe --player viewer.exe --doc talk.pres"

# ---- remove ---------------------------------------------------------------------------
"${dpkg[@]}" --purge "$package" >"$work/remove.log" 2>&1 || cat "$work/remove.log"
installed=false
check "removing the package leaves none of its files" \
  test ! -e "$mkbundle" -a ! -e "$launcher" -a ! -e "$page" -a ! -e "$root/usr/share/doc/runner"
finish
