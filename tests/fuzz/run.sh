#!/bin/sh
# Runs every libFuzzer target of the fuzz build for a bounded time.
#   tests/fuzz/run.sh [SECONDS]   (default 30, shared among the targets)
# Build first: cmake --preset fuzz && cmake --build build/fuzz
# FUZZ_BUILD names another build folder. Each target keeps its corpus in
# <build>/fuzz-corpus/<target>, seeded from tests/fuzz/seeds_<name>.txt;
# a crash leaves its input in <build>/fuzz-artifacts/ and fails the run.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_BUILD:-$here/../../build/fuzz}
seconds=${1:-30}

targets=$(find "$build" -type f -name 'fuzz_*' -perm -u+x 2>/dev/null | sort)
if [ -z "$targets" ]; then
  echo "run.sh: no fuzz targets in $build (build the fuzz preset first)" >&2
  exit 1
fi
count=$(echo "$targets" | wc -l)
each=$(( seconds / count ))
[ "$each" -ge 1 ] || each=1

mkdir -p "$build/fuzz-artifacts"
for target in $targets; do
  name=$(basename "$target")
  corpus=$build/fuzz-corpus/$name
  mkdir -p "$corpus"
  seeds=$here/seeds_${name#fuzz_}.txt
  if [ -f "$seeds" ]; then
    n=0
    grep -v '^#' "$seeds" | while read -r line; do
      [ -n "$line" ] || continue
      n=$((n + 1))
      python3 -c "import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))" "$line" >"$corpus/seed-$n"
    done
  fi
  echo "== $name: $each s"
  "$target" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$name-" "$corpus"
done
