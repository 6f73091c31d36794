#!/usr/bin/env bash
# package_test.sh CPACK BUILD_DIR SCRATCH PYTHON VERSION
#
# Builds the Debian package of BUILD_DIR with cpack, unpacks it with dpkg -x
# into a scratch root and runs the programs and the Python module (built for
# PYTHON) from there.
set -euo pipefail
cpack=$1 build=$2 scratch=$3 python=$4 version=$5

rm -rf "$scratch"
mkdir -p "$scratch"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
deb=$(ls "$scratch"/package/*.deb)
dpkg-deb --field "$deb" Package Version Depends
root=$scratch/root
dpkg -x "$deb" "$root"

fail() { echo "package_test: $*" >&2; exit 1; }
for f in usr/bin/depthup usr/bin/depthup-eval usr/bin/depthup-gen usr/bin/depthup-parallel \
         usr/include/depthup/depthup.h \
         usr/share/man/man1/depthup.1.gz usr/share/man/man1/depthup-eval.1.gz usr/share/man/man1/depthup-gen.1.gz; do
  [ -e "$root/$f" ] || fail "$f is not in the package"
done
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "no dependencies from the shared libraries"
zcat "$root/usr/share/man/man1/depthup.1.gz" | grep -q 'PARAMETER_FILE' || fail "the man page of depthup lacks --help's text"

# A shared library in the package is found through LD_LIBRARY_PATH, as it
# would be in /usr/lib once installed.
library_dirs=$(find "$root" -name 'libdepthup*.so*' -printf '%h\n' | sort -u | paste -sd:)
export LD_LIBRARY_PATH=${library_dirs}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
shown=$("$root/usr/bin/depthup" --version)
[[ $shown == *"$version"* ]] || fail "depthup --version says '$shown', not $version"

# The interpreter looks where the package puts the module.
module=$(find "$root" -name 'depthup.*.so')
[ -n "$module" ] || fail "the Python module is not in the package"
python_dir=$(dirname "${module#"$root"}")
[ -e "$root$python_dir/depthup.pyi" ] || fail "the type stubs are not beside the module in $python_dir"
"$python" -c "import sys; sys.exit('$python_dir' not in sys.path)" || fail "$python_dir is not on $python's path"
PYTHONPATH=$root$python_dir "$python" - "$root" "$version" <<'PY'
import sys
import numpy as np
import depthup
root, version = sys.argv[1:]
assert depthup.__file__.startswith(root), depthup.__file__
assert depthup.__version__ == version, depthup.__version__
result = depthup.upsample(np.zeros((6, 8, 3), np.uint8), np.full((3, 4), 9, np.uint8))
assert result.shape == (6, 8) and (result == 9).all(), result
print("imported", depthup.__file__)
PY
