#!/bin/sh
# Instructions per output byte of each explode, counted by callgrind (only
# inside the one decode call, callbacks included), on the first MB of every
# corpus file. Usage: bench/count_instructions.sh [BENCH_BINARY] [CORPUS_DIR]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/bin/dcl_bench}
corpus=${2:-$here/corpus}
command -v valgrind >/dev/null || { echo "count_instructions: valgrind not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%-16s %4s %8s %8s %8s\n' file mode ours storm dynamite
for f in "$corpus"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  head -c 1000000 "$f" >"$tmp/$name"
  size=$(wc -c <"$tmp/$name")
  for mode in 0 1; do
    line=$(printf '%-16s %4s' "$name" "$mode")
    for who in ours storm dynamite; do
      if [ "$who" = dynamite ] && [ "$mode" = 1 ]; then
        line="$line        -"
        continue
      fi
      fn=OursExplode
      [ "$who" = storm ] && fn=StormExplode
      [ "$who" = dynamite ] && fn=DynamiteExplode
      ir=$(valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" --collect-atstart=no \
             "--toggle-collect=*$fn*" "$bench" --only "$who" --mode "$mode" "$tmp/$name" 2>&1 |
           sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
      line="$line $(awk -v i="$ir" -v n="$size" 'BEGIN { printf "%8.1f", i / n }')"
    done
    echo "$line"
  done
done
