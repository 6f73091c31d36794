#!/usr/bin/env bash
# package_test.sh CPACK BUILD_DIR SCRATCH PYTHON VERSION
#
# Builds the Debian package of BUILD_DIR with cpack (which must warn of
# nothing), checks what Debian asks of a package (lintian with no errors
# when it is installed; a copyright file, a changelog and a man page for
# every program; nothing left after dpkg -r), unpacks it with dpkg -x into a
# scratch root and runs the programs and the Python module (built for
# PYTHON) from there.
set -euo pipefail
cpack=$1 build=$2 scratch=$3 python=$4 version=$5

rm -rf "$scratch"
mkdir -p "$scratch"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
fail() { echo "package_test: $*" >&2; exit 1; }
if grep -i 'warning' "$scratch/cpack.log"; then fail "cpack warns"; fi
deb=$(ls "$scratch"/package/*.deb)
[ "$(basename "$deb")" = "depthup_${version}_$(dpkg --print-architecture).deb" ] || fail "package file $deb"
dpkg-deb --field "$deb" Package Version Depends Maintainer
root=$scratch/root
dpkg -x "$deb" "$root"

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
  cat "$scratch/lintian.log"
  if grep -q '^E: ' "$scratch/lintian.log"; then fail "lintian finds errors"; fi
else
  echo "package_test: lintian is not installed; its check is skipped"
fi
doc=$root/usr/share/doc/depthup
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
grep -q '^License: Apache-2.0' "$doc/copyright" || fail "the copyright file names no licence"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^depthup ($version) " || fail "the changelog does not start with $version"
for program in "$root"/usr/bin/*; do
  page=$root/usr/share/man/man1/$(basename "$program").1.gz
  [ -e "$page" ] || fail "$(basename "$program") has no man page"
  zcat "$page" | grep -q '^.SH "SEE ALSO"' || fail "the man page of $(basename "$program") has no SEE ALSO"
done
# Nothing that outlives dpkg -r: no conffiles, no maintainer scripts (a
# postrm keeps a removed package in state rc), and no file left behind, in
# a dpkg database of its own.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'conffiles|postrm|prerm|postinst|preinst' &&
  fail "the package has conffiles or maintainer scripts"
admin=$scratch/dpkg-root
mkdir -p "$admin/var/lib/dpkg/info" "$admin/var/lib/dpkg/updates" "$admin/var/lib/dpkg/triggers"
: >"$admin/var/lib/dpkg/status"
dpkg --root="$admin" --force-depends --force-script-chrootless --force-not-root -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "dpkg -i failed"; }
dpkg --root="$admin" --force-depends --force-script-chrootless --force-not-root -r depthup >>"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "dpkg -r failed"; }
state=$(dpkg-query --admindir="$admin/var/lib/dpkg" -W -f='${db:Status-Abbrev}' depthup 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = "un " ] || fail "after dpkg -r the package is in state '$state'"
left=$(cd "$admin" && find . -mindepth 1 -not -type d -not -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "dpkg -r left $left"
for f in usr/bin/depthup usr/bin/depthup-eval usr/bin/depthup-gen usr/bin/depthup-tune usr/bin/depthup-parallel \
         usr/include/depthup/depthup.h; do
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
