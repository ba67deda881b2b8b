#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine:
# the system packages of the C++ build, and a virtual environment with the
# pinned Python packages. Safe to run again; it installs only what is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(build-essential pkg-config ninja-build ccache clang-format ca-certificates
  libboost1.81-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libfmt-dev
  libgtest-dev libgmock-dev tinyproxy clang-16 libclang-rt-16-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

venv="$root/.venv"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
fi
stamp="$venv/.requirements-stamp"
if [ ! -f "$stamp" ] || ! cmp -s "$root/requirements-test.txt" "$stamp"; then
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q -r "$root/requirements-test.txt" \
    scikit-build-core cmake ninja
  cp "$root/requirements-test.txt" "$stamp"
fi
