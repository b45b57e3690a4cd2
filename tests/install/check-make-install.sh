#!/usr/bin/env bash
# check-make-install.sh SOURCE_DIR BUILD_DIR: `make install` builds what the install rules take and
# nothing more: of the commands that would build its targets from nothing, none compiles or links
# a test, a benchmark or the fuzz target.
set -euo pipefail
source=$1
build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# What make would run, without running it: the build command names the targets (none: all).
line=$(make -s -n -C "$source" install BUILD="$build" DESTDIR=/nonexistent | grep -E '^cmake --build ') ||
  fail "make install builds nothing before it installs"
targets=all
if [[ $line == *"--target "* ]]; then
  targets=${line##*--target }
fi
# shellcheck disable=SC2086 # one word a target
commands=$(ninja -C "$build" -t commands $targets)
[ -n "$commands" ] || fail "no command builds $targets"
extra=$(echo "$commands" | grep -E '(^| )[^ ]*(tests|bench|fuzz)/' | head -3 || true)
[ -z "$extra" ] || fail "make install builds more than it installs ($targets), for example:
$extra"
echo "make install builds $targets: $(echo "$commands" | wc -l) commands, none of a test"
