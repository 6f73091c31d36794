#!/usr/bin/env bash
# versions_test.sh SOURCE_DIR BUILD_DIR VERSION PYTHON|none PROGRAM...
#
# Every place that states the release says VERSION: the header's comment,
# --version of every program, the Python module's __version__, the CMake
# package's version file, the Debian changelog, CHANGELOG.md's latest entry
# and the package file name cpack is set to write.
set -euo pipefail
source=$1 build=$2 version=$3 python=$4
shift 4
failed=0
check() {  # what stated
  if [ "$2" != "$version" ]; then
    echo "versions_test: $1 says '$2', not $version" >&2
    failed=1
  fi
}
check "include/depthup/depthup.h" \
  "$(sed -n 's|^// The library.s version: "\([^"]*\)".*|\1|p' "$source/include/depthup/depthup.h")"
for program in "$@"; do
  check "$(basename "$program") --version" "$("$program" --version | sed -n '1s/^[^ ]* //p')"
done
if [ "$python" != none ]; then
  check "depthup.__version__" "$(PYTHONPATH=$build/python "$python" -c 'import depthup; print(depthup.__version__)')"
fi
check "depthupConfigVersion.cmake" \
  "$(sed -n 's/^set(PACKAGE_VERSION "\([^"]*\)")$/\1/p' "$build/depthupConfigVersion.cmake" | head -n 1)"
check "the Debian changelog" "$(sed -n '1s/^depthup (\([^)]*\)).*/\1/p' "$build/debian/changelog")"
check "CHANGELOG.md" "$(sed -n 's/^## \([0-9][^ ]*\).*/\1/p' "$source/CHANGELOG.md" | head -n 1)"
check "the package file name" \
  "$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\([^"]*\)")$/\1/p' "$build/CPackConfig.cmake")"
exit $failed
