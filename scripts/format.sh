#!/usr/bin/env bash
# Rewrites every C++ file of the tree in the house style.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | while read -r f; do [ -f "$f" ] && clang-format -i --style=file "$f"; done
