#!/usr/bin/env bash
# check-manuals.sh MAN_DIR BIN_DIR VERSION: every manual page renders without a warning and names
# the project's version, and it agrees with its program's --help on the options. An option that
# --help names must be in the page's SYNOPSIS or OPTIONS; one that only the page names must be an
# option the program answers on its own with success (such as --version). rozudida's sort codes
# and index failure lines are the page's alone (tests/driver/reference_pages_test.cpp holds them
# to the program's catalogues).
set -euo pipefail
man_dir=$1
bin=$(cd "$2" && pwd)
version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v groff >/dev/null || fail "groff is missing (scripts/install-deps.sh installs it)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The options a text names: -x or --word, standing after a blank, a bracket, a bar or a comma.
options_in() {
  { grep -oE '(^|[][ (|,])--?[a-z][a-z0-9-]*' || true; } | sed -E 's/^[][ (|,]//' | LC_ALL=C sort -u
}

# The SYNOPSIS and OPTIONS sections of a page, with the roff escapes for a minus undone.
option_sections() {
  awk '/^\.SH /{ keep = ($2 == "SYNOPSIS" || $2 == "OPTIONS") ; next } keep' "$1" |
    sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/^\.[A-Z][A-Z]* *//' -e 's/"//g'
}

for page in "$man_dir"/*.1; do
  program=$(basename "$page" .1)
  warnings=$(groff -ww -man -z "$page" 2>&1) || fail "$program.1 does not render"
  [ -z "$warnings" ] || fail "$program.1 renders with warnings:
$warnings"
  grep -q "^\.TH .* \"$program $version\"\|^\.TH .* \"rozudida $version\"" "$page" ||
    fail "$program.1: the .TH line does not name version $version"

  [ -x "$bin/$program" ] || fail "no program $bin/$program for $program.1"
  help_options=$(cd "$scratch" && "$bin/$program" --help </dev/null | options_in) ||
    fail "$program --help failed"
  man_options=$(option_sections "$page" | options_in)
  [ -n "$man_options" ] || fail "$program.1 names no options"
  missing=$(LC_ALL=C comm -23 <(echo "$help_options") <(echo "$man_options"))
  [ -z "$missing" ] || fail "$program --help names options that $program.1 does not: $missing"
  for option in $(LC_ALL=C comm -13 <(echo "$help_options") <(echo "$man_options")); do
    status=0
    (cd "$scratch" && "$bin/$program" "$option" </dev/null >/dev/null 2>&1) || status=$?
    [ "$status" -eq 0 ] ||
      fail "$program.1 names $option, which $program --help does not and $program refuses ($status)"
  done
  echo "$program.1: renders cleanly; options $(echo $man_options)"
done
