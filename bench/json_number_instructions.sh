#!/usr/bin/env bash
# Instructions of one parse of each number-heavy document, ours and Boost.JSON's, counted by
# callgrind (for machines where perf has no hardware counters).
#   bench/json_number_instructions.sh [path/to/bench_json_bench]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$root/build/bench/bench/bench_json_bench}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
count() {  # document, parser
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --collect-atstart=no \
    --toggle-collect="*parse_once_$2*" "$exe" --once "$1" "$2" >/dev/null 2>&1
  callgrind_annotate "$tmp/out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}
printf '%-14s %14s %14s %10s\n' document ours boost ours/boost
for doc in float_array double_array; do
  ours="$(count "$doc" ours)"
  boost="$(count "$doc" boost)"
  printf '%-14s %14s %14s %10.2f\n' "$doc" "$ours" "$boost" "$(awk "BEGIN {print $ours / $boost}")"
done
