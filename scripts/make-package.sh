#!/usr/bin/env bash
# make-package.sh BUILD_DIR [JOBS]: builds the Debian package rozudida_VERSION_ARCH.deb in BUILD_DIR
# (a Release build for /usr with Debian's hardening flags of what the package holds only, as
# `make install` builds it: no test or benchmark) and runs lintian on it; an error of lintian's
# fails the script.
set -euo pipefail
build=$1
jobs=${2:-2}
cd "$(dirname "$0")/.."
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROZUDIDA_BUILD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j "$jobs" --target rozudida_installed
rm -f "$build"/rozudida_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/rozudida_*.deb)
echo "== $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "== lintian"
lintian --fail-on error --display-info "$deb"
echo "lintian: no errors"
