#!/usr/bin/env bash
# Installs a wheel into a fresh venv that holds nothing else and runs every example there as the
# README says (cd examples && python <example>.py), the quick start among them.
#
#   scripts/check_wheel.sh WHEEL
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
wheel="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT

python3 -m venv "$fresh/venv"
python="$fresh/venv/bin/python"
"$python" -m pip install --quiet --no-index --disable-pip-version-check "$wheel"
# Only the package and what a new venv comes with: no test requirement can help an example.
"$python" - <<'PY'
import importlib.metadata
import sys

import qelvo

assert qelvo.__file__.startswith(sys.prefix), qelvo.__file__
assert qelvo.__version__ == importlib.metadata.version("qelvo"), qelvo.__version__
names = {d.metadata["Name"].lower() for d in importlib.metadata.distributions()}
assert names <= {"qelvo", "pip", "setuptools"}, names
PY
# The test runner (from the project's venv) imports the installed module too.
site="$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')"
QELVO_EXAMPLES_PYTHON="$python" PYTHONPATH="$site" "$root/.venv/bin/python" -m pytest -q \
  -p no:cacheprovider "$root/tests/python/test_examples.py" -k test_example_runs
