#!/usr/bin/env bash
# The main job: installs the module into the project's environment with pip and
# runs the quick-start example.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/.venv/bin/python" -m pip install -q "$root"
cd "$root/examples"
"$root/.venv/bin/python" quickstart.py
