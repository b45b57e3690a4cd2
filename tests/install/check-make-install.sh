#!/usr/bin/env bash
# check-make-install.sh SOURCE_DIR BUILD_DIR: `make install` and `make package` build what the
# install rules take and nothing more: of the commands that would build their targets from
# nothing, none compiles or links a test, a benchmark or the fuzz target.
set -euo pipefail
source=$1
build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# check WHAT LINE: LINE is the build command WHAT runs; it names the targets (none: all).
check() {
  local what=$1 line=$2 targets=all commands extra
  if [[ $line == *"--target "* ]]; then
    targets=${line##*--target }
  fi
  # shellcheck disable=SC2086 # one word a target
  commands=$(ninja -C "$build" -t commands $targets)
  [ -n "$commands" ] || fail "no command builds $targets"
  extra=$(echo "$commands" | grep -E '(^| )[^ ]*(tests|bench|fuzz)/' | head -3 || true)
  [ -z "$extra" ] || fail "$what builds more than it installs ($targets), for example:
$extra"
  echo "$what builds $targets: $(echo "$commands" | wc -l) commands, none of a test"
}

# What make would run, without running it.
line=$(make -s -n -C "$source" install BUILD="$build" DESTDIR=/nonexistent | grep -E '^cmake --build ') ||
  fail "make install builds nothing before it installs"
check "make install" "$line"
# The package's own build, in the script `make package` runs (a build directory of its own).
line=$(grep -E '^cmake --build ' "$source/scripts/make-package.sh") ||
  fail "make-package.sh builds nothing before it packages"
check "make package" "$line"
