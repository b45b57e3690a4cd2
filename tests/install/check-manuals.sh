#!/usr/bin/env bash
# check-manuals.sh MAN_DIR BIN_DIR VERSION: every manual page renders without a warning and names
# the project's version, and it agrees with its program's --help: on the options (one that --help
# names must be in the page's SYNOPSIS or OPTIONS; one that only the page names must be an option
# the program answers on its own with success, such as --version), on the exit statuses, the
# environment settings and the commands each lists, and on the database files --help names. The
# README (beside MAN_DIR) is held to the pages too: the options it gives a program, the exit
# statuses and settings it names, and its database files. rozudida's sort codes and index failure
# lines are the page's alone (tests/driver/reference_pages_test.cpp holds them to the program's
# catalogues).
set -euo pipefail
man_dir=$1
bin=$(cd "$2" && pwd)
version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v groff >/dev/null || fail "groff is missing (scripts/install-deps.sh installs it)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The options a text names: -x or --word, standing after a blank, a bracket, a bar or a comma,
# and "--" standing alone, the end of the options.
options_in() {
  { grep -oE '(^|[][ (|,])(--?[a-z][a-z0-9-]*|--([] |,)]|$))' || true; } |
    sed -E 's/^[][ (|,]//; s/^--[] |,)]$/--/' | LC_ALL=C sort -u
}

# The SYNOPSIS and OPTIONS sections of a page, with the roff escapes for a minus undone.
option_sections() {
  awk '/^\.SH /{ keep = ($2 == "SYNOPSIS" || $2 == "OPTIONS") ; next } keep' "$1" |
    sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/^\.[A-Z][A-Z]* *//' -e 's/"//g'
}

# A page as the text it reads: the escapes for a minus and for fonts undone, and the words of a
# font macro joined as roff joins them (".IB PATH .DAT" reads PATH.DAT).
page_text() {
  sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$1" | awk '
    function joined(text,   out, i, c, quoted) {
      out = ""
      for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c == "\"") { quoted = !quoted; continue }
        if (c == " " && !quoted) continue
        out = out c
      }
      return out
    }
    /^\.(BI|IB|BR|RB|IR|RI) / { sub(/^\.[A-Z][A-Z] /, ""); print joined($0); next }
    /^\.(B|I) / { sub(/^\.[A-Z] /, ""); gsub(/"/, ""); print; next }
    { print }'
}

# The .TP tags of section $2 of page $1 (not those of a nested .RS list), one a line.
section_tags() {
  page_text "$1" | awk -v want="$2" '
    /^\.SH / { name = $0; sub(/^\.SH +/, "", name); gsub(/"/, "", name); keep = (name == want); next }
    !keep { next }
    /^\.RS/ { nested++; next }
    /^\.RE/ { nested--; next }
    tag { print; tag = 0; next }
    /^\.TP/ && !nested { tag = 1 }'
}

# Exit statuses: the page's, the tags of EXIT STATUS that are numbers ("0", "128+n"); those of a
# --help text, the numbers of its paragraph that begins with "Exit", each followed by its meaning.
page_statuses() { section_tags "$1" "EXIT STATUS" | grep -E '^[0-9]+(\+n)?$' | LC_ALL=C sort -u || true; }
help_statuses() {
  awk '/^Exit/ { on = 1 } on && /^$/ { exit } on' | tr '\n' ' ' |
    { grep -oE '(^|[ :;,(])[0-9]+(\+n)? [A-Za-z(]' || true; } | grep -oE '[0-9]+(\+n)?' | LC_ALL=C sort -u
}

# Environment settings: the page's ENVIRONMENT tags; the names that begin the lines of the
# paragraph of a --help text that begins with "Environment:".
page_settings() { section_tags "$1" ENVIRONMENT | { grep -oE '[A-Z][A-Z_]+' || true; } | LC_ALL=C sort -u; }
help_settings() {
  awk '/^Environment:/ { on = 1; next } on && /^$/ { exit } on' |
    sed -nE 's/^  ([A-Z][A-Z_]*(, [A-Z][A-Z_]*)*) .*/\1/p' | tr ', ' '\n\n' | grep -v '^$' | LC_ALL=C sort -u || true
}

# Commands (vorkndx's): the first words of the page's COMMANDS tags; the lines of --help that
# give a command and its INDEX.
page_commands() { section_tags "$1" COMMANDS | { grep -oE '^[a-z]+' || true; } | LC_ALL=C sort -u; }
help_commands() { { grep -oE '^  [a-z]+ (INDEX|--)' || true; } | awk '{ print $1 }' | LC_ALL=C sort -u; }

# The database files a text names: VORK.DAT, N-VORK.NDX, PATH.DAT, VORKSWAP.JNL and the like.
files_in() { { grep -oE '[A-Z][A-Z-]*\.(DAT|NDX|PTH|JNL)' || true; } | LC_ALL=C sort -u; }

# same WHAT FIRST SECOND: fails unless the two lists, one item a line, are the same.
same() {
  [ "$2" = "$3" ] || fail "$1 differ: only in the first: $(LC_ALL=C comm -23 <(echo "$2") <(echo "$3") |
    tr '\n' ' '); only in the second: $(LC_ALL=C comm -13 <(echo "$2") <(echo "$3") | tr '\n' ' ')"
}

for page in "$man_dir"/*.1; do
  program=$(basename "$page" .1)
  warnings=$(groff -ww -man -z "$page" 2>&1) || fail "$program.1 does not render"
  [ -z "$warnings" ] || fail "$program.1 renders with warnings:
$warnings"
  grep -q "^\.TH .* \"$program $version\"\|^\.TH .* \"rozudida $version\"" "$page" ||
    fail "$program.1: the .TH line does not name version $version"

  [ -x "$bin/$program" ] || fail "no program $bin/$program for $program.1"
  help=$(cd "$scratch" && "$bin/$program" --help </dev/null) || fail "$program --help failed"
  help_options=$(echo "$help" | options_in)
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

  statuses=$(page_statuses "$page")
  [ -n "$statuses" ] || fail "$program.1 lists no exit statuses"
  same "$program --help and $program.1: the exit statuses" \
    "$(echo "$help" | help_statuses)" "$statuses"
  same "$program --help and $program.1: the environment settings" \
    "$(echo "$help" | help_settings)" "$(page_settings "$page")"
  same "$program --help and $program.1: the commands" \
    "$(echo "$help" | help_commands)" "$(page_commands "$page")"
  text=$(page_text "$page")
  for file in $(echo "$help" | files_in); do
    grep -qF "$file" <<<"$text" || fail "$program --help names $file, which $program.1 does not"
  done
  printf -v "options_$program" '%s' "$help_options $man_options"
  echo "$program.1: renders cleanly; options $(echo $man_options); exit statuses $(echo $statuses)"
done

# The README against the pages.
readme=$man_dir/../README.md
[ -f "$readme" ] || fail "no README.md beside $man_dir"
pages=$(for page in "$man_dir"/*.1; do page_text "$page"; done)
# Each option the README gives one of the programs, in a command up to its end (a backtick, "&&",
# "|", ";" or a comment), is one of that program's.
while read -r program options; do
  known=options_$program
  for option in $options; do
    grep -qxF -- "$option" <(echo ${!known} | tr ' ' '\n') ||
      fail "README.md gives $program the option $option, which $program does not have"
  done
done < <(grep -oE '\b(rozudida|vorkswap|vorkndx|vorkgen) [^`&|;#]*' "$readme" |
  while read -r program rest; do echo "$program $(echo " $rest" | options_in | tr '\n' ' ')"; done)
# The exit statuses of its "Exit status" section (outside its examples) are the manual's.
readme_statuses=$(awk '/^## / { on = ($0 == "## Exit status"); next } /^```/ { block = !block; next }
                       on && !block' "$readme" | tr '\n' ' ' |
  { grep -oE '(^|[ (])([0-9]|128\+n) ' || true; } | grep -oE '[0-9]+(\+n)?' | LC_ALL=C sort -u)
same "README.md's \"Exit status\" and rozudida.1: the exit statuses" \
  "$readme_statuses" "$(page_statuses "$man_dir/rozudida.1")"
for setting in $({ grep -oE '\b(ROZUDIDA_[A-Z_]+|NO_COLOR)\b' "$readme" || true; } | LC_ALL=C sort -u); do
  grep -qxF "$setting" <(page_settings "$man_dir/rozudida.1") ||
    fail "README.md names the setting $setting, which rozudida.1 does not"
done
for file in $(files_in <"$readme"); do
  grep -qF "$file" <<<"$pages" || fail "README.md names $file, which no manual page does"
done
echo "README.md: its options, exit statuses, settings and files are the manual pages'"
