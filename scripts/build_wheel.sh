#!/usr/bin/env bash
# Builds a wheel that installs on other Linux machines: the module's wheel as `pip install .`
# builds it, with the shared libraries it links (libcurl, OpenSSL, fmt and theirs) copied
# into it by auditwheel, and the manylinux tag the result meets, as `auditwheel show` reports it.
#
#   scripts/build_wheel.sh [--from-release] [OUT_DIR]     (OUT_DIR defaults to dist/)
#
# Both ways build one module, in the configuration pyproject.toml names (that of the release tree:
# optimised, with debug information, which the wheel leaves out): --from-release packs the tree of
# `scripts/build.sh release`, so that a run which has built that tree compiles nothing again;
# without it the wheel is built in build/wheel, as pip does. Prints the repaired wheel's path as
# its last line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
venv="$root/.venv"
export PATH="$venv/bin:$PATH"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# QELVO_BUILD_JOBS caps the compilers, as it does for build.sh.
[ -z "${QELVO_BUILD_JOBS:-}" ] || export CMAKE_BUILD_PARALLEL_LEVEL="$QELVO_BUILD_JOBS"

settings=()
if [ "${1:-}" = "--from-release" ]; then
  shift
  settings+=(-C build-dir=build/release -C cmake.define.QELVO_BUILD_TESTS=ON)
fi
out="$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The venv's CMake, Ninja and scikit-build-core: nothing is fetched.
"$venv/bin/python" -m pip wheel --quiet --no-build-isolation --no-deps --wheel-dir "$work/raw" \
  "${settings[@]}" "$root" >&2
raw="$(ls "$work"/raw/qelvo-*.whl)"

# "auto": the most widely installable tag the copied libraries allow.
auditwheel repair --wheel-dir "$work/repaired" "$raw" >"$work/repair.log" 2>&1 ||
  { cat "$work/repair.log" >&2; exit 1; }
repaired="$(ls "$work"/repaired/qelvo-*.whl)"
shown="$(auditwheel show "$repaired" | tr -s ' \n' ' ')"
tag="$(basename "$repaired" .whl)"
tag="${tag##*-}"
case "$shown" in
  *"consistent with the following platform tag: \"$tag\""*) ;;
  *) echo "build_wheel: auditwheel show does not confirm the tag $tag: $shown" >&2; exit 1 ;;
esac
rm -f "$out"/qelvo-*.whl
mv "$repaired" "$out/"
echo "$out/$(basename "$repaired")"
