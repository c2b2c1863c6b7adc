#!/bin/bash
# cdrom.sh WINE_RUN TEST_EXE WORK_DIR
#
# Runs the launcher's Wine test Launcher.FromCdRom in a copy of the build's
# prefix whose drive D: is a CD-ROM, so that the prefix of the other tests
# is left as it was. The copy shares the prefix's files through hard links,
# except the registry files, which Wine rewrites.
set -u
wine_run=$1 test_exe=$2 work=$3

"$wine_run" --check || exit $?
"$wine_run" --boot || exit $?
prefix=$("$wine_run" --prefix)
copy=$work/prefix

cleanup() {
  WINEPREFIX=$copy wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/cdrom"
cp -al "$prefix" "$copy" || exit 1
for reg in "$copy"/*.reg; do
  cp --remove-destination "$prefix/$(basename "$reg")" "$reg" || exit 1
done
rm -f "$copy/dosdevices/d:" "$copy/dosdevices/d::"
ln -s "$work/cdrom" "$copy/dosdevices/d:"

# The drive type is read when the server starts: set it, then restart.
RUNNER_WINEPREFIX=$copy "$wine_run" reg add 'HKLM\Software\Wine\Drives' /v d: /t REG_SZ \
  /d cdrom /f >/dev/null 2>&1 || { echo "cdrom.sh: cannot set the drive type" >&2; exit 1; }
WINEPREFIX=$copy wineserver -k
WINEPREFIX=$copy wineserver -w

out=$(RUNNER_WINEPREFIX=$copy RUNNER_TEST_CDROM=D: "$wine_run" "$test_exe" \
        --gtest_filter=Launcher.FromCdRom 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] || exit 1
# It must have run, not skipped.
grep -q '^\[  PASSED  \] 1 test' <<<"$out" && ! grep -q 'SKIPPED' <<<"$out"
