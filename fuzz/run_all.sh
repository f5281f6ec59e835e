#!/usr/bin/env bash
# run_all.sh BUILD_FUZZ_DIR SECONDS: replays every seed and regression input,
# then fuzzes each target for SECONDS in a scratch copy of its corpus, with
# its dictionary (dict/<name>.dict) when it has one. Prints each target's
# executions and peak memory.
set -euo pipefail
bindir=$1
seconds=$2
src=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
found=0
for exe in "$bindir"/fuzz_*; do
    [ -x "$exe" ] || continue
    found=1
    name=$(basename "$exe")
    work="$scratch/$name"
    mkdir -p "$work"
    if [ -d "$src/corpus/$name" ]; then
        cp -r "$src/corpus/$name/." "$work/"
    fi
    dict=()
    if [ -f "$src/dict/$name.dict" ]; then
        dict=(-dict="$src/dict/$name.dict")
    fi
    echo "==> $name: $(ls "$work" | wc -l) seed inputs, ${seconds}s"
    TMPDIR="$scratch" "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 ${dict[@]+"${dict[@]}"} "$work" 2>"$scratch/$name.log" ||
        { tail -n 60 "$scratch/$name.log"; exit 1; }
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$scratch/$name.log" || true
done
[ $found -eq 1 ] || echo "no fuzz targets"
