#!/usr/bin/env bash
# pip_install_test.sh SOURCE_DIR BUILD_DIR SCRATCH PYTHON VERSION
#
# pip install --no-build-isolation of the source tree into a new virtual
# environment (--system-site-packages: numpy and cv2 from Debian), then the
# README's Python example from that environment, with no PYTHONPATH.
set -euo pipefail
source=$1 build=$2 scratch=$3 python=$4 version=$5
fail() { echo "pip_install_test: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/work"
"$python" -m venv --system-site-packages "$scratch/venv"
venv_python=$scratch/venv/bin/python
unset PYTHONPATH
if ! (cd "$source" && DEPTHUP_PIP_BUILD="$scratch/pip-build" DEPTHUP_JOBS=${DEPTHUP_JOBS:-4} \
      "$venv_python" -m pip install --no-build-isolation --no-index . >"$scratch/pip.log" 2>&1); then
  tail -n 40 "$scratch/pip.log"
  fail "pip install failed"
fi
cd "$scratch/work"
"$venv_python" - "$scratch/venv" "$version" <<'PY'
import sys
import depthup
venv, version = sys.argv[1:]
assert depthup.__file__.startswith(venv), depthup.__file__
assert depthup.__version__ == version, depthup.__version__
PY
# The README's example runs on the scene its files example makes.
"$build/depthup-gen" --width 640 --height 480 --scale 4 --frames 1 --out scene >/dev/null
awk '/^```python/ { take = !done; next } /^```/ { if (take) done = 1; take = 0 } take' "$source/README.md" >example.py
[ -s example.py ] || fail "README.md has no python block"
printed=$("$venv_python" example.py)
echo "README's example printed: $printed"
expected=$(awk '/^```python/ { p = 1 } p && /^```text/ { t = 1; next } t && /^```/ { exit } t' "$source/README.md")
[ "$printed" = "$expected" ] || fail "README's example printed '$printed', the README shows '$expected'"
