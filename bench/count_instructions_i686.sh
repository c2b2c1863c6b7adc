#!/bin/sh
# Instructions per output byte of our explode in an i686 build beside the
# same in an x86-64 build, counted under qemu's user-mode emulators (these
# machines run no 32-bit program natively, so neither timing nor callgrind
# can measure the i686 build). Each instruction executed is one line of
# qemu's execution log (-singlestep -d nochain,exec); a run that expands the
# stream once less a run that only reads it gives explode's count, callbacks
# included, as in count_instructions.sh (whose callgrind figure the x86-64
# count matches). explode_once.cpp is compiled as the launcher compiles
# explode (-O2, no exceptions, no RTTI), statically, by the host's g++ with
# -m32 and -m64 (g++-multilib). The streams are StormLib's (dictionary
# 4096), of the first BYTES of each corpus file, made by dcl_bench.
#
# Usage: bench/count_instructions_i686.sh [BENCH_BINARY] [CORPUS_DIR] [BYTES]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/bin/dcl_bench}
corpus=${2:-$here/corpus}
bytes=${3:-131072}
for tool in qemu-i386 qemu-x86_64 g++; do
  command -v $tool >/dev/null || { echo "count_instructions_i686: $tool not installed" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "count_instructions_i686: no $bench (make bench)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for bits in 32 64; do
  g++ -std=c++20 -O2 -fno-exceptions -fno-rtti -static -m$bits -I"$here/.." \
      -o "$tmp/explode$bits" "$here/explode_once.cpp" "$here/../dcl/explode.cpp"
done

# count EMULATOR PROGRAM STREAM: explode's instructions for one expansion.
count() {
  once=$("$1" -singlestep -d nochain,exec -D /dev/stdout "$2" "$3" 1 | grep -c '^Trace')
  none=$("$1" -singlestep -d nochain,exec -D /dev/stdout "$2" "$3" 0 | grep -c '^Trace')
  echo $((once - none))
}

printf '%-16s %4s %8s %8s %8s\n' file mode i686 x86-64 ratio
for f in "$corpus"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  head -c "$bytes" "$f" >"$tmp/$name"
  size=$(wc -c <"$tmp/$name")
  for mode in 0 1; do
    "$bench" --only ours --mode "$mode" --save-streams "$tmp" "$tmp/$name" >/dev/null
    i686=$(count qemu-i386 "$tmp/explode32" "$tmp/$name.dcl")
    x64=$(count qemu-x86_64 "$tmp/explode64" "$tmp/$name.dcl")
    awk -v f="$name" -v m="$mode" -v a="$i686" -v b="$x64" -v n="$size" \
      'BEGIN { printf "%-16s %4s %8.1f %8.1f %7.2fx\n", f, m, a / n, b / n, a / b }'
  done
done
