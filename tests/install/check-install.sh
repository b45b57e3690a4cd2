#!/usr/bin/env bash
# check-install.sh BUILD_DIR VERSION: installs the build into a scratch DESTDIR with prefix /usr and
# checks the tree: exactly the programs, pages and documents that belong there, and installed
# programs that report the version, show their help and run a small merge on their own.
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

expected="usr/bin/rozudida
usr/bin/vorkgen
usr/bin/vorkndx
usr/bin/vorkswap
usr/share/doc/rozudida/README.md.gz
usr/share/doc/rozudida/changelog.gz
usr/share/doc/rozudida/copyright
usr/share/man/man1/rozudida.1.gz
usr/share/man/man1/vorkgen.1.gz
usr/share/man/man1/vorkndx.1.gz
usr/share/man/man1/vorkswap.1.gz"
actual=$(cd "$scratch/root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] ||
  fail "installed files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$actual"))"

bin="$scratch/root/usr/bin"
for program in rozudida vorkgen vorkndx vorkswap; do
  [ -x "$bin/$program" ] || fail "$program is not executable"
done
for page in rozudida vorkgen vorkndx vorkswap; do
  warnings=$(gzip -dc "$scratch/root/usr/share/man/man1/$page.1.gz" | groff -ww -man -z 2>&1) ||
    fail "$page.1.gz does not render"
  [ -z "$warnings" ] || fail "$page.1.gz: $warnings"
done

# Compressed as Debian policy asks, with gzip -9n: no file name and no time stamp in the header
# (flag bit 3 clear, bytes 4 to 7 zero). The README is the source's.
for gz in $(cd "$scratch/root" && find . -name '*.gz'); do
  read -r -a header <<<"$(od -An -tu1 -N8 "$scratch/root/$gz")"
  (( (header[3] & 8) == 0 && header[4] + header[5] + header[6] + header[7] == 0 )) ||
    fail "$gz carries a name or a time stamp"
done
gzip -dc "$scratch/root/usr/share/doc/rozudida/README.md.gz" | cmp -s - "$(dirname "$0")/../../README.md" ||
  fail "README.md.gz is not the README"

reported=$("$bin/rozudida" --version) || fail "rozudida --version exited $?"
[ "$reported" = "rozudida $version" ] || fail "rozudida --version says '$reported', not 'rozudida $version'"
help=$("$bin/vorkndx" --help) || fail "vorkndx --help exited $?"
[[ $help == usage:\ vorkndx* ]] || fail "vorkndx --help: $help"

# A merge with the installed programs only, in a directory of its own.
work="$scratch/work"
mkdir "$work"
cd "$work"
"$bin/vorkgen" --records 3000 --seed 1 --key-seed 7 --key-space 5000 VORK.DAT
"$bin/vorkgen" --records 1000 --seed 2 --key-seed 7 --key-space 5000 OTHER.DAT
status=0
printf Y | "$bin/rozudida" OTHER >screen.txt 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "installed rozudida exited $status: $(cat screen.txt)"
grep -q "Finish:" screen.txt || fail "no Finish: on the final screen: $(cat screen.txt)"
[ "$(stat -c %s N-VORK.DAT)" -eq $(( (3000 + 1000) * 38 )) ] || fail "N-VORK.DAT has the wrong length"
"$bin/vorkndx" check N-VORK.NDX N-VORK.DAT >check.txt || fail "vorkndx check: $(cat check.txt)"
"$bin/vorkswap" >swap.txt || fail "vorkswap: $(cat swap.txt)"
[ -f VORK.DAT.~1~ ] && [ "$(stat -c %s VORK.DAT)" -eq $(( (3000 + 1000) * 38 )) ] || fail "vorkswap: $(cat swap.txt)"
echo "installed tree: $(echo "$actual" | wc -l) files; merge of 3000 + 1000 records checked and swapped in"
