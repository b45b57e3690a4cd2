#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when some are
# missing. Does nothing (and needs no network) when everything is there.
#   --package   also what building and checking the Debian package needs (make package)
#   --bench     also what only bench/run-all.sh needs (LMDB for its peer of the index pass)
set -euo pipefail
packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev tmux
          clang sqlite3 time)
# End-to-end tests read a trace of the system calls (the order of the new files' names) and kill
# rozudida and vorkswap at each of their file calls, with strace and its fault injection.
packages+=(strace)
# The manual pages' test renders them with groff.
packages+=(groff-base)
# The format check (scripts/check-format.sh): .clang-format needs 15 or later, and a version of its
# own keeps the layout the same on every machine whatever the distribution's default is.
packages+=(clang-format-16)
if [ "${1:-}" = "--package" ]; then
  packages+=(dpkg-dev file lintian man-db)
fi
if [ "${1:-}" = "--bench" ]; then
  packages+=(liblmdb-dev)
fi

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
updated=false
install() {
  [ $# -eq 0 ] && return 0
  echo "Installing missing packages: $*"
  if [ "$updated" = false ]; then
    $SUDO apt-get update -qq
    updated=true
  fi
  $SUDO apt-get install -y -qq "$@"
}

mapfile -t missing < <(missing_of "${packages[@]}")
install "${missing[@]}"

# The sanitizer and fuzzer runtimes (make test's clang builds, the fuzz check) belong to whichever
# clang the distribution installs; they ship separately (libclang-rt-N-dev) from clang 14 on, and
# inside libclang-common-N-dev before.
major="$(clang -dumpversion 2>/dev/null | cut -d. -f1)" || major=""
if [ -n "$major" ]; then
  runtime="libclang-rt-$major-dev"
  if [ -z "$(missing_of "$runtime")" ]; then
    exit 0
  fi
  if ! apt-cache show "$runtime" >/dev/null 2>&1 && [ "$updated" = false ]; then
    $SUDO apt-get update -qq
    updated=true
  fi
  if apt-cache show "$runtime" >/dev/null 2>&1; then
    install "$runtime"
  fi
fi
