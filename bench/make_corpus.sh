#!/bin/sh
# Builds the codec benchmark's corpus in bench/corpus/ (git-ignored) from
# files that a Debian machine with the build's packages has (wine32 for the
# DLLs), plus generated data. Usage: bench/make_corpus.sh [DIR]
set -eu

out=${1:-$(dirname "$0")/corpus}
mkdir -p "$out"
dlls=/usr/lib/i386-linux-gnu/wine/i386-windows

# 32-bit Windows DLLs: what the launcher mostly expands.
found=0
for dll in user32.dll kernelbase.dll comctl32.dll; do
  if [ -f "$dlls/$dll" ]; then
    cp "$dlls/$dll" "$out/$dll"
    found=1
  fi
done
if [ "$found" = 0 ]; then
  echo "make_corpus: no DLLs in $dlls (install wine32)" >&2
  exit 1
fi

# English text, about 1 MB: the licences and other plain-text docs.
: >"$out/text.txt"
for f in /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/GPL-2 \
         /usr/share/common-licenses/LGPL-2.1 /usr/share/common-licenses/Apache-2.0 \
         /usr/share/common-licenses/GFDL-1.3 /usr/share/common-licenses/MPL-2.0 \
         /usr/share/common-licenses/Artistic; do
  [ -f "$f" ] && cat "$f" >>"$out/text.txt"
done
while [ "$(wc -c <"$out/text.txt")" -lt 1000000 ]; do
  cat /usr/share/common-licenses/GPL-3 >>"$out/text.txt"
done
head -c 1000000 "$out/text.txt" >"$out/text.tmp" && mv "$out/text.tmp" "$out/text.txt"

# Already-compressed data: the largest .gz under /usr/share/doc, cut to 1 MB.
gz=$(find /usr/share/doc -name '*.gz' -size +200k -printf '%s %p\n' 2>/dev/null |
     sort -n | tail -1 | cut -d' ' -f2-)
if [ -n "$gz" ]; then
  head -c 1000000 "$gz" >"$out/compressed.gz"
fi

# Repetitive data: a short record repeated with a counter, 2 MB.
python3 - "$out/repetitive.bin" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    n = 0
    data = bytearray()
    while len(data) < 2_000_000:
        data += b"record %06d: status=OK flags=0000 padding" % (n % 1000) + bytes(24)
        n += 1
    f.write(data[:2_000_000])
PY

ls -l "$out"
