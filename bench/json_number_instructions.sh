#!/usr/bin/env bash
# Instructions of one parse of each number-heavy document (and, for contrast, of the text-heavy
# ones), ours and Boost.JSON's, counted by callgrind (for machines where perf has no hardware
# counters). Several builds side by side: one column of ours for each, then Boost.JSON (the same
# library in every build; counted in the first) and each build's ratio to it.
#   bench/json_number_instructions.sh [NAME=path/to/bench_json_bench ...]
# With no argument: this checkout's bench build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
builds=("$@")
((${#builds[@]})) || builds=("ours=$root/build/bench/bench/bench_json_bench")
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
count() {  # executable, document, parser
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --collect-atstart=no \
    --toggle-collect="*parse_once_$3*" "$1" --once "$2" "$3" >/dev/null 2>&1
  callgrind_annotate "$tmp/out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}
header="$(printf '%-14s' document)"
for b in "${builds[@]}"; do header+="$(printf ' %12s' "${b%%=*}")"; done
header+="$(printf ' %12s' boost)"
for b in "${builds[@]}"; do header+="$(printf ' %12s' "${b%%=*}/boost")"; done
echo "$header"
for doc in float_array double_array long_reply chat_reply; do
  line="$(printf '%-14s' "$doc")"
  counts=()
  for b in "${builds[@]}"; do
    counts+=("$(count "${b#*=}" "$doc" ours)")
    line+="$(printf ' %12s' "${counts[-1]}")"
  done
  boost="$(count "${builds[0]#*=}" "$doc" boost)"
  line+="$(printf ' %12s' "$boost")"
  for c in "${counts[@]}"; do line+="$(printf ' %12.2f' "$(awk "BEGIN {print $c / $boost}")")"; done
  echo "$line"
done
