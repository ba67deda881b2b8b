#!/usr/bin/env bash
# Checks that a wheel stays within its size, installs it into a fresh venv that holds nothing else
# and runs every example there as the README says (cd examples && python <example>.py), the quick
# start among them.
#
#   scripts/check_wheel.sh WHEEL
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
wheel="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT

# What the wheel may weigh, in bytes: the file as downloaded, and its files once installed (the
# module, its copied libraries, the stubs and the metadata). Measured at 11.9 MB and 36.1 MB,
# built either way scripts/build_wheel.sh builds it; a library that creeps in or a module that
# grows shows here before a user's download does.
max_download=12500000
max_installed=37000000
download="$(stat -c %s "$wheel")"
if ((download > max_download)); then
  echo "check_wheel: the wheel is $download bytes, more than the $max_download allowed" >&2
  exit 1
fi

python3 -m venv "$fresh/venv"
python="$fresh/venv/bin/python"
"$python" -m pip install --quiet --no-index --disable-pip-version-check "$wheel"
# Only the package and what a new venv comes with: no test requirement can help an example.
QELVO_DOWNLOAD="$download" QELVO_MAX_INSTALLED="$max_installed" "$python" - <<'PY'
import importlib.metadata
import os
import sys

import qelvo

assert qelvo.__file__.startswith(sys.prefix), qelvo.__file__
assert qelvo.__version__ == importlib.metadata.version("qelvo"), qelvo.__version__
names = {d.metadata["Name"].lower() for d in importlib.metadata.distributions()}
assert names <= {"qelvo", "pip", "setuptools"}, names
files = importlib.metadata.distribution("qelvo").files
installed = sum(os.path.getsize(f.locate()) for f in files if os.path.isfile(f.locate()))
ceiling = int(os.environ["QELVO_MAX_INSTALLED"])
assert installed <= ceiling, f"installed, the wheel takes {installed} bytes, more than {ceiling}"
print(f"check_wheel: {os.environ['QELVO_DOWNLOAD']} bytes to download, {installed} installed")
PY
# The test runner (from the project's venv) imports the installed module too.
site="$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')"
QELVO_EXAMPLES_PYTHON="$python" PYTHONPATH="$site" "$root/.venv/bin/python" -m pytest -q \
  -p no:cacheprovider "$root/tests/python/test_examples.py" -k test_example_runs
