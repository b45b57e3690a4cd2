#!/usr/bin/env bash
# The index rebuild beside its peer, measured side by side in one run.
#
#   bench/index_bench.sh [RECORDS_PER_INPUT] [RUNS]      (defaults 1000000 and 5)
#
# Builds a Release binary, generates two realistic databases, and times (median of RUNS):
#   - the whole rozudida run, no terminal, "Y" on standard input;
#   - the index pass alone (bin/index_pass: the driver's index step over the merged N-VORK.DAT);
#   - SQLite building the equivalent index from the same keys in one statement (journal and sync
#     off, WITHOUT ROWID, the keys loaded from one file: SQLite at its best);
# then prints the ratios and the peak resident memory of each.
set -euo pipefail
records=${1:-1000000}
runs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
work=$(mktemp -d "${TMPDIR:-/tmp}/rozudida-index-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROZUDIDA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target rozudida vorkgen index_pass index_keys >/dev/null
bin=$build/bin

"$bin/vorkgen" --records "$records" --seed 11 "$work/VORK.DAT"
"$bin/vorkgen" --records "$records" --seed 12 "$work/OTHER.DAT"

# measure NAME COMMAND...: runs COMMAND $runs times in $work; records the median wall time (s) and
# the largest peak resident set (KiB) in the arrays seconds[NAME] and peak[NAME].
declare -A seconds peak
measure() {
  local name=$1
  shift
  local times=() rss=0
  for ((i = 0; i < runs; i++)); do
    local out
    (cd "$work" && /usr/bin/time -o "$work/.time" -f '%e %M' "$@" >/dev/null 2>&1)
    out=$(tail -n 1 "$work/.time")
    times+=("${out% *}")
    local kib=${out#* }
    ((kib > rss)) && rss=$kib
  done
  seconds[$name]=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  peak[$name]=$rss
}

whole_run() { rm -f N-VORK.DAT N-VORK.NDX; printf Y | "$bin/rozudida" OTHER; }
export -f whole_run
export bin
measure whole bash -c 'cd "$0" && whole_run' "$work"

# The merged file of the last whole run is the input of the index pass and of SQLite.
keys=$("$bin/index_keys" "$work/N-VORK.DAT" "$work/keys.bin")
measure index "$bin/index_pass"

sqlite_run() {
  rm -f sqlite.db
  sqlite3 sqlite.db "PRAGMA journal_mode=OFF" "PRAGMA synchronous=OFF" \
    ".parameter set @kb readfile('keys.bin')" \
    "CREATE TABLE t(k BLOB PRIMARY KEY, v INT) WITHOUT ROWID" "BEGIN" \
    "INSERT INTO t SELECT substr(@kb,(value-1)*12+1,12), value FROM generate_series(1,$keys)" \
    "COMMIT"
}
export -f sqlite_run
export keys
measure sqlite bash -c 'cd "$0" && sqlite_run' "$work"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
per_key() { awk -v s="$1" -v n="$keys" 'BEGIN { printf "%.3f", s * 1e6 / n }'; }
echo
echo "Index rebuild: 2 x $records records, $keys keys, median of $runs runs"
printf '%-34s %8s s  %7s us/key  peak %7s KiB\n' \
  "rozudida whole run" "${seconds[whole]}" "$(per_key "${seconds[whole]}")" "${peak[whole]}" \
  "index pass alone" "${seconds[index]}" "$(per_key "${seconds[index]}")" "${peak[index]}" \
  "sqlite3 one-statement build" "${seconds[sqlite]}" "$(per_key "${seconds[sqlite]}")" "${peak[sqlite]}"
echo "index pass / sqlite: $(ratio "${seconds[index]}" "${seconds[sqlite]}")   (target <= 1.0)"
echo "whole run  / sqlite: $(ratio "${seconds[whole]}" "${seconds[sqlite]}")   (target <= 1.5)"
