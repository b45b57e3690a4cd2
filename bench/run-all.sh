#!/usr/bin/env bash
# Every benchmark row side by side, in one run, on one machine:
#
#   bench/run-all.sh [--records N] [--index-records N] [--scale-records N] [--runs R] [--no-scale]
#                    [--no-micro]
#
#   --records N        records per input of the sort rows (default 2000000)
#   --index-records N  records per input of the index rows (default 1000000)
#   --scale-records N  records per input of the scale row, in key order (default 32000000; about
#                      2.4 GB of input and as much output, generated here and removed afterwards)
#   --runs R           timed runs of every contender; medians are printed (default 5; the scale
#                      row runs once)
#   --no-scale         leave out the scale row
#   --no-micro         leave out the micro-benchmarks of the engine and the platform
#
# How it measures: a Release build of its own (build-bench); inputs generated here, shuffled unless
# a row says sorted; every program timed whole from its start to its end, as an operator runs it
# (`printf Y | rozudida OTHER`); the contenders of a group alternate run by run (each round
# starting one further on), and each one's output is removed before its run and the disk synced,
# outside the timing (the floor, `cat` into a new file, included). A whole rozudida run puts its
# output on stable storage before "Finish:", so a second floor syncs the new file too (`sync --data`). Peak
# resident memory comes from /usr/bin/time. The rozudida "sort step" rows end the run at the index
# step (N-VORK.NDX is a directory that cannot be deleted), so that start-up and the sort alone are
# timed; the sort does not flush its output: the index step does, behind its pass. DuckDB (the npm package @duckdb/node-api, run by the system's nodejs) is installed into
# build-bench/duckdb when missing; its row is skipped with a note when that cannot be done.
# The index rows run with checksum keys (as vorkgen makes them) and with general 8-byte keys
# (bench/general_keys) beside SQLite's fastest bulk load and LMDB's (Debian's liblmdb-dev, installed
# by scripts/install-deps.sh --bench when missing; its row is skipped with a note otherwise).
set -euo pipefail

records=2000000
index_records=1000000
scale_records=32000000
runs=5
scale=1
micro=1
while [ $# -gt 0 ]; do
  case "$1" in
    --records) records="$2"; shift 2 ;;
    --index-records) index_records="$2"; shift 2 ;;
    --scale-records) scale_records="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --no-scale) scale=0; shift ;;
    --no-micro) micro=0; shift ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROZUDIDA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 8 --target rozudida vorkgen index_pass index_keys general_keys btree_insert_bench >/dev/null
# LMDB's peer of the index pass needs Debian's liblmdb-dev, which only the benchmarks install.
lmdb_note=""
if [ ! -f /usr/include/lmdb.h ]; then
  "$root/scripts/install-deps.sh" --bench >/dev/null 2>&1 || true
  cmake -S "$root" -B "$build" >/dev/null
fi
if ! cmake --build "$build" -j 8 --target lmdb_load >/dev/null 2>&1; then
  lmdb_note="skipped: liblmdb-dev could not be installed"
fi
cmake --build "$build" -j 8 --target platform_bench >/dev/null 2>&1 || true  # only with Google Benchmark
bin=$build/bin
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/rozudida-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# DuckDB, when it can be had.
duck=$build/duckdb
duck_note=""
if ! command -v node >/dev/null; then
  duck_note="skipped: no nodejs"
elif [ ! -d "$duck/node_modules/@duckdb/node-api" ]; then
  mkdir -p "$duck"
  if ! npm install --prefix "$duck" --no-audit --no-fund --silent @duckdb/node-api >/dev/null 2>&1; then
    duck_note="skipped: npm could not install @duckdb/node-api"
  fi
fi

# ---- inputs ---------------------------------------------------------------------------------
# make_db DIR N ORDER: VORK.DAT and OTHER.DAT of N printable records each, in DIR.
make_db() {
  local dir=$1 n=$2 order=$3
  mkdir -p "$dir"
  "$bin/vorkgen" --force --records "$n" --seed 1 --printable $order "$dir/VORK.DAT"
  "$bin/vorkgen" --force --records "$n" --seed 2 --key-seed 1 --printable $order "$dir/OTHER.DAT"
}
# The same records as lines, for GNU sort; as "line<TAB>row" for DuckDB.
make_lines() {
  local dir=$1
  for f in VORK OTHER; do
    { fold -b -w 38 "$dir/$f.DAT"; echo; } > "$dir/$f.TXT"
    awk '{ printf "%s\t%d\n", $0, NR }' "$dir/$f.TXT" > "$dir/$f.TSV"
  done
}
make_db "$work/shuffled" "$records" --unsorted
make_lines "$work/shuffled"
make_db "$work/sorted" "$records" ""
# One database in key order, the other shuffled: the current one of the sorted pair, the added one
# of the shuffled pair.
mkdir -p "$work/mixed"
cp "$work/sorted/VORK.DAT" "$work/mixed/VORK.DAT"
cp "$work/shuffled/OTHER.DAT" "$work/mixed/OTHER.DAT"
make_db "$work/index" "$index_records" --unsorted

# ---- timing ---------------------------------------------------------------------------------
declare -A clean command dir times rss own
# contender NAME DIR CLEAN COMMAND: CLEAN runs before every timed run of COMMAND, untimed.
contender() { dir[$1]=$2; clean[$1]=$3; command[$1]=$4; times[$1]=""; rss[$1]=0; own[$1]=""; }
timed() {
  local name=$1 start end peak
  (cd "${dir[$name]}" && eval "${clean[$name]}")
  sync  # untimed: no run pays for the writes of the one before it
  start=$(date +%s%N)
  (cd "${dir[$name]}" && /usr/bin/time -o "$work/.rss" -f %M bash -c "${command[$name]}" >"$work/.out" 2>/dev/null) || true
  end=$(date +%s%N)
  times[$name]+="$(( (end - start) / 1000 )) "
  peak=$(tail -n 1 "$work/.rss")
  [[ "$peak" =~ ^[0-9]+$ ]] && [ "$peak" -gt "${rss[$name]}" ] && rss[$name]=$peak
  local mine
  mine=$(awk '/^seconds / { print $2 * 1e6 }' "$work/.out")
  [ -n "$mine" ] && own[$name]+="${mine%.*} "
  return 0
}
# group R NAME...: one untimed warm-up of each, then R rounds in which each runs once, in turn,
# each round starting one contender further on.
group() {
  local rounds=$1; shift
  local names=("$@") count=$# name i
  for name in "${names[@]}"; do timed "$name"; done
  for name in "${names[@]}"; do times[$name]=""; rss[$name]=0; own[$name]=""; done
  for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i < count; i++)); do timed "${names[(round + i) % count]}"; done
  done
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'; }
med() { echo "${times[$1]}" | median; }
ownmed() { echo "${own[$1]}" | median; }
seconds() { awk -v t="$1" 'BEGIN { printf "%.3f", t / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="${rss[$1]}" 'BEGIN { printf "%.0f", k / 1024 }'; }

rozudida() { echo "printf Y | $1 '$bin/rozudida' OTHER > /dev/null"; }
# The sort step alone: the run ends at the index step, where N-VORK.NDX cannot be deleted.
sort_only_clean='rm -rf N-VORK.DAT N-VORK.NDX && mkdir -p N-VORK.NDX/x'
whole_clean='rm -rf N-VORK.DAT N-VORK.NDX'
big_load=$(( (2 * records * 74 / 1048576 + 64) ))M

# shuffled_contenders P DIR: the rozudida sort steps of a group of shuffled inputs in DIR, each
# name prefixed with P: one thread and all with a large load, a 16 MiB load, the default load.
shuffled_contenders() {
  local p=$1 x=$2
  contender "${p}one" "$x" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1 ROZUDIDA_SORT_MEMORY=$big_load")"
  contender "${p}all" "$x" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=$big_load")"
  contender "${p}small" "$x" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=16M")"
  contender "${p}default" "$x" "$sort_only_clean" "$(rozudida "")"
}

# ---- sort step, shuffled --------------------------------------------------------------------
s=$work/shuffled
contender floor "$s" 'rm -f CAT.DAT' 'cat VORK.DAT OTHER.DAT > CAT.DAT'
contender dfloor "$s" 'rm -f CAT.DAT' 'cat VORK.DAT OTHER.DAT > CAT.DAT && sync --data CAT.DAT'
shuffled_contenders "" "$s"
contender gnu "$s" 'rm -f GNU.TXT' "LC_ALL=C sort -s -k1.5,1.12 --parallel=$cores VORK.TXT OTHER.TXT > GNU.TXT"
sort_group=(floor dfloor one all small default gnu)
if [ -z "$duck_note" ]; then
  contender duck "$s" 'rm -f DUCK.TXT' "NODE_PATH='$duck/node_modules' node '$root/bench/duckdb_sort.cjs' $cores VORK.TSV OTHER.TSV DUCK.TXT"
  contender duck1 "$s" 'rm -f DUCK1.TXT' "NODE_PATH='$duck/node_modules' node '$root/bench/duckdb_sort.cjs' 1 VORK.TSV OTHER.TSV DUCK1.TXT"
  sort_group+=(duck duck1)
fi
group "$runs" "${sort_group[@]}"

# Every output holds the same records in the same order (one more run each, untimed).
check() {
  local what=$1 file=$2 reference=$3
  cmp -s "$file" "$reference" || echo "FAIL: $what differs from GNU sort's output" >&2
}
(cd "$s" && rm -rf N-VORK.DAT N-VORK.NDX && mkdir -p N-VORK.NDX/x && eval "${command[one]}" 2>/dev/null; \
  { fold -b -w 38 N-VORK.DAT; echo; } > ONE.TXT) || true
check "rozudida, one thread" "$s/ONE.TXT" "$s/GNU.TXT"
for name in all small default; do
  (cd "$s" && eval "${clean[$name]}" && eval "${command[$name]}" 2>/dev/null; { fold -b -w 38 N-VORK.DAT; echo; } > OUT.TXT) || true
  check "rozudida ($name)" "$s/OUT.TXT" "$s/GNU.TXT"
done
if [ -z "$duck_note" ]; then
  head -c -1 "$s/GNU.TXT" | cmp -s - "$s/DUCK.TXT" || cmp -s "$s/GNU.TXT" "$s/DUCK.TXT" ||
    echo "note: DuckDB's output differs from GNU sort's" >&2
fi

# ---- sort step, shuffled, general 8-byte keys -----------------------------------------------
# The same records with keys of any byte values (bench/general_keys). GNU sort and DuckDB sort them
# as lines with each key written as 16 hexadecimal digits, which order as the bytes do.
k=$work/general
mkdir -p "$k"
for f in VORK OTHER; do
  "$bin/general_keys" "$s/$f.DAT" "$k/$f.DAT" 7
  "$bin/general_keys" --lines "$k/$f.DAT" "$k/$f.TXT"
  awk '{ printf "%s\t%d\n", $0, NR }' "$k/$f.TXT" > "$k/$f.TSV"
done
contender kfloor "$k" 'rm -f CAT.DAT' 'cat VORK.DAT OTHER.DAT > CAT.DAT'
shuffled_contenders k "$k"
contender kgnu "$k" 'rm -f GNU.TXT' "LC_ALL=C sort -s -k1.5,1.20 --parallel=$cores VORK.TXT OTHER.TXT > GNU.TXT"
general_group=(kfloor kone kall ksmall kdefault kgnu)
if [ -z "$duck_note" ]; then
  contender kduck "$k" 'rm -f DUCK.TXT' "NODE_PATH='$duck/node_modules' node '$root/bench/duckdb_sort.cjs' $cores VORK.TSV OTHER.TSV DUCK.TXT 16"
  general_group+=(kduck)
fi
group "$runs" "${general_group[@]}"
# Every rozudida output, written as lines, is GNU sort's (one more run each, untimed).
for name in kone kall ksmall kdefault; do
  (cd "$k" && eval "${clean[$name]}" && eval "${command[$name]}" 2>/dev/null; "$bin/general_keys" --lines N-VORK.DAT OUT.TXT) || true
  check "rozudida ($name, general keys)" "$k/OUT.TXT" "$k/GNU.TXT"
done
rm -rf "$k"

# ---- sort step, two sorted inputs -----------------------------------------------------------
t=$work/sorted
contender sfloor "$t" 'rm -f CAT.DAT' 'cat VORK.DAT OTHER.DAT > CAT.DAT'
contender sdfloor "$t" 'rm -f CAT.DAT' 'cat VORK.DAT OTHER.DAT > CAT.DAT && sync --data CAT.DAT'
contender sall "$t" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=$big_load")"
contender sone "$t" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1 ROZUDIDA_SORT_MEMORY=$big_load")"
contender sdefault "$t" "$sort_only_clean" "$(rozudida "")"
contender sdefault1 "$t" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1")"
contender swhole "$t" "$whole_clean" "$(rozudida "")"
group "$runs" sfloor sdfloor sall sone sdefault sdefault1 swhole

# ---- sort step, one input in key order and one shuffled -------------------------------------
m=$work/mixed
contender mfloor "$m" 'rm -f CAT.DAT' 'cat VORK.DAT OTHER.DAT > CAT.DAT'
contender mall "$m" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=$big_load")"
contender mone "$m" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1 ROZUDIDA_SORT_MEMORY=$big_load")"
contender mdefault "$m" "$sort_only_clean" "$(rozudida "")"
contender mdefault1 "$m" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1")"
group "$runs" mfloor mall mone mdefault mdefault1

# ---- index pass -----------------------------------------------------------------------------
rm -rf "$m"
# index_contenders P DIR: the rozudida runs and the bulk loads of one index input, each name
# prefixed with P (c: checksum keys, g: general 8-byte keys). The bulk loads take the very keys
# the index pass inserts, in the same order (bench/index_keys).
index_contenders() {
  local p=$1 x=$2
  contender "${p}iwhole" "$x" "$whole_clean" "$(rozudida "")"
  contender "${p}isort" "$x" "$sort_only_clean" "$(rozudida "")"
  group "$runs" "${p}iwhole" "${p}isort"
  (cd "$x" && rm -rf N-VORK.DAT N-VORK.NDX && eval "${command[${p}iwhole]}")
  keys[$p]=$("$bin/index_keys" "$x/N-VORK.DAT" "$x/keys.bin")
  contender "${p}ipass" "$x" 'rm -f N-VORK.NDX' "'$bin/index_pass' > /dev/null"
  contender "${p}sqlite" "$x" 'rm -f sqlite.db' "sqlite3 sqlite.db 'PRAGMA journal_mode=OFF' 'PRAGMA synchronous=OFF' \
    \".parameter set @kb readfile('keys.bin')\" \
    'CREATE TABLE t(k BLOB PRIMARY KEY, v INT) WITHOUT ROWID' 'BEGIN' \
    'INSERT INTO t SELECT substr(@kb,(value-1)*12+1,12), value FROM generate_series(1,${keys[$p]})' 'COMMIT'"
  # rozudida's index step puts N-VORK.NDX (and N-VORK.DAT) on stable storage before Finish; SQLite
  # (synchronous off) does not, so its row is also timed with the same flush of its file.
  contender "${p}sqlitesync" "$x" "${clean[${p}sqlite]}" "${command[${p}sqlite]} && sync --data sqlite.db"
  local names=("${p}ipass" "${p}sqlite" "${p}sqlitesync")
  if [ -z "$lmdb_note" ]; then
    contender "${p}lmdb" "$x" 'rm -rf lmdb.d && mkdir lmdb.d' "'$bin/lmdb_load' keys.bin lmdb.d > /dev/null"
    names+=("${p}lmdb")
  fi
  group "$runs" "${names[@]}"
}
declare -A keys
x=$work/index
index_contenders c "$x"
# The same records with general 8-byte keys (any byte values, duplicates kept).
y=$work/gindex
mkdir -p "$y"
"$bin/general_keys" "$x/VORK.DAT" "$y/VORK.DAT" 7
"$bin/general_keys" "$x/OTHER.DAT" "$y/OTHER.DAT" 7
index_contenders g "$y"
rm -rf "$y"

# ---- index pass over any key order ------------------------------------------------------------
# The pass alone (bench/index_pass) over an N-VORK.DAT of --index-records records: in key order,
# all of one key (empty archives share a checksum; equal keys go in by record number), and shuffled
# (no sort before it), so that the rows show what the key order costs the pass.
for o in ord one shuf; do mkdir -p "$work/order-$o"; done
"$bin/vorkgen" --force --records "$index_records" --seed 1 --printable "$work/order-ord/N-VORK.DAT"
"$bin/vorkgen" --force --records "$index_records" --seed 1 --printable --key-space 1 --no-key 0 \
  "$work/order-one/N-VORK.DAT"
"$bin/vorkgen" --force --records "$index_records" --seed 1 --printable --unsorted "$work/order-shuf/N-VORK.DAT"
for o in ord one shuf; do
  contender "o$o" "$work/order-$o" 'rm -f N-VORK.NDX' "'$bin/index_pass' > /dev/null"
done
group "$runs" oord oone oshuf
rm -rf "$work"/order-*

# ---- scale ----------------------------------------------------------------------------------
if [ "$scale" = 1 ]; then
  rm -rf "$work/shuffled" "$work/index"  # room for the large files
  g=$work/scale
  make_db "$g" "$scale_records" ""
  contender gfloor "$g" 'rm -f CAT.DAT' 'cat VORK.DAT OTHER.DAT > CAT.DAT'
  contender gdfloor "$g" 'rm -f CAT.DAT' 'cat VORK.DAT OTHER.DAT > CAT.DAT && sync --data CAT.DAT'
  contender gwhole "$g" "$whole_clean" "$(rozudida "")"
  group 1 gfloor gdfloor gwhole
  rm -rf "$g"
fi

# ---- report ---------------------------------------------------------------------------------
f=$(med floor)
row() {  # row LABEL NAME [BASE [SECOND-BASE]]
  local base=${3:-$f} second=${4:-}
  local extra=""
  [ -n "$second" ] && extra=$(ratio "$(med "$2")" "$second")
  printf '%-62s %9s %9s %9s %9s\n' "$1" "$(seconds "$(med "$2")")" "$(ratio "$(med "$2")" "$base")" "$(mib "$2")" "$extra"
}
echo
echo "rozudida benchmarks: $cores cores (nproc), medians of $runs alternating runs, times of whole processes"
echo
echo "Sort step, 2 x $records shuffled records (38 bytes each). The sort step leaves its output's"
echo "flush to the index step; the second floor syncs its file (x synced floor)."
df=$(med dfloor)
printf '%-62s %9s %9s %9s %9s\n' "contender" "wall s" "x floor" "peak MiB" "x synced"
row "floor: cat VORK.DAT OTHER.DAT > new file" floor "$f" "$df"
row "synced floor: the same, then sync --data on the new file" dfloor "$f" "$df"
row "rozudida sort step, 1 thread, memory-load $big_load" one "$f" "$df"
row "rozudida sort step, $cores threads, memory-load $big_load" all "$f" "$df"
row "rozudida sort step, $cores threads, memory-load 16 MiB" small "$f" "$df"
row "rozudida sort step, $cores threads, default memory-load" default "$f" "$df"
row "GNU sort -s, --parallel=$cores" gnu "$f" "$df"
if [ -z "$duck_note" ]; then
  row "DuckDB, $cores threads (whole process)" duck
  row "DuckDB, 1 thread (whole process)" duck1
  printf '%-62s %9s %9s\n' "DuckDB, $cores threads, its own timer" "$(seconds "$(ownmed duck)")" "$(ratio "$(ownmed duck)" "$f")"
  printf '%-62s %9s %9s\n' "DuckDB, 1 thread, its own timer" "$(seconds "$(ownmed duck1)")" "$(ratio "$(ownmed duck1)" "$f")"
else
  echo "DuckDB: $duck_note"
fi
echo
echo "Sort step, 2 x $records shuffled records, general 8-byte keys (GNU sort and DuckDB: as lines, keys in hex)"
kf=$(med kfloor)
printf '%-62s %9s %9s %9s\n' "contender" "wall s" "x floor" "peak MiB"
row "floor: cat VORK.DAT OTHER.DAT > new file" kfloor "$kf"
row "rozudida sort step, 1 thread, memory-load $big_load" kone "$kf"
row "rozudida sort step, $cores threads, memory-load $big_load" kall "$kf"
row "rozudida sort step, $cores threads, memory-load 16 MiB" ksmall "$kf"
row "rozudida sort step, $cores threads, default memory-load" kdefault "$kf"
row "GNU sort -s, --parallel=$cores" kgnu "$kf"
if [ -z "$duck_note" ]; then
  row "DuckDB, $cores threads (whole process)" kduck "$kf"
  printf '%-62s %9s %9s\n' "DuckDB, $cores threads, its own timer" "$(seconds "$(ownmed kduck)")" "$(ratio "$(ownmed kduck)" "$kf")"
fi
echo
echo "Sort step, 2 x $records records, each input in key order"
sf=$(med sfloor)
sdf=$(med sdfloor)
row "floor: cat VORK.DAT OTHER.DAT > new file" sfloor "$sf" "$sdf"
row "synced floor: the same, then sync --data on the new file" sdfloor "$sf" "$sdf"
row "rozudida sort step, $cores threads, memory-load $big_load" sall "$sf" "$sdf"
row "rozudida sort step, 1 thread, memory-load $big_load" sone "$sf" "$sdf"
row "rozudida sort step, $cores threads, default memory-load" sdefault "$sf" "$sdf"
row "rozudida sort step, 1 thread, default memory-load" sdefault1 "$sf" "$sdf"
row "rozudida whole run, default settings" swhole "$sf" "$sdf"
echo
echo "Sort step, 2 x $records records, VORK.DAT in key order, OTHER.DAT shuffled"
mf=$(med mfloor)
row "floor: cat VORK.DAT OTHER.DAT > new file" mfloor "$mf"
row "rozudida sort step, $cores threads, memory-load $big_load" mall "$mf"
row "rozudida sort step, 1 thread, memory-load $big_load" mone "$mf"
row "rozudida sort step, $cores threads, default memory-load" mdefault "$mf"
row "rozudida sort step, 1 thread, default memory-load" mdefault1 "$mf"
echo
# index_report P WHAT: the rows of one index input.
index_report() {
  local p=$1 what=$2 sq sqs lm
  local only=$(( $(med "${p}iwhole") - $(med "${p}isort") ))
  index_only[$p]=$only
  sq=$(med "${p}sqlite")
  sqs=$(med "${p}sqlitesync")
  echo "Index, 2 x $index_records shuffled records, $what, ${keys[$p]} keys"
  printf '%-62s %9s %9s %9s %9s\n' "contender" "wall s" "x SQLite" "peak MiB" "x synced"
  row "SQLite: one-statement bulk build of the same keys" "${p}sqlite" "$sq" "$sqs"
  row "SQLite: the same, then sync --data on its file" "${p}sqlitesync" "$sq" "$sqs"
  if [ -z "$lmdb_note" ]; then
    row "LMDB: the same keys in one write transaction, no sync" "${p}lmdb" "$sq" "$sqs"
  else
    echo "LMDB: $lmdb_note"
  fi
  row "rozudida whole run, default settings" "${p}iwhole" "$sq" "$sqs"
  row "rozudida sort step alone (ended at the index step, unflushed)" "${p}isort" "$sq" "$sqs"
  printf '%-62s %9s %9s %9s %9s\n' "rozudida index pass + data flush = whole run - sort step" "$(seconds "$only")" \
    "$(ratio "$only" "$sq")" "" "$(ratio "$only" "$sqs")"
  row "rozudida index pass alone (bench/index_pass)" "${p}ipass" "$sq" "$sqs"
  if [ -z "$lmdb_note" ]; then
    lm=$(med "${p}lmdb")
    echo "  index pass (whole run - sort step) x LMDB: $(ratio "$only" "$lm"); index pass alone x LMDB: $(ratio "$(med "${p}ipass")" "$lm")"
  fi
}
declare -A index_only
index_report c "checksum keys"
echo
index_report g "general 8-byte keys"
echo
echo "Index pass alone (bench/index_pass), N-VORK.DAT of $index_records records in each key order"
printf '%-62s %9s %9s %9s\n' "order" "wall s" "x order" "peak MiB"
oo=$(med oord)
row "in key order" oord "$oo"
row "one key for every record" oone "$oo"
row "shuffled" oshuf "$oo"
if [ "$scale" = 1 ]; then
  echo
  echo "Scale, 2 x $scale_records records in key order, one run each"
  gf=$(med gfloor)
  gdf=$(med gdfloor)
  row "floor: cat VORK.DAT OTHER.DAT > new file" gfloor "$gf" "$gdf"
  row "synced floor: the same, then sync --data on the new file" gdfloor "$gf" "$gdf"
  row "rozudida whole run, default settings" gwhole "$gf" "$gdf"
  small_per=$(awk -v t="$(med swhole)" -v n="$records" 'BEGIN { printf "%.1f", t * 1000 / (2 * n) }')
  large_per=$(awk -v t="$(med gwhole)" -v n="$scale_records" 'BEGIN { printf "%.1f", t * 1000 / (2 * n) }')
  echo "whole run per record: $small_per ns at 2 x $records, $large_per ns at 2 x $scale_records" \
    "(ratio $(ratio "$large_per" "$small_per"))"
fi
echo
echo "Targets, as measured above:"
echo "  sort, large load:        $(ratio "$(med all)" "$f") x floor, $(ratio "$(med all)" "$df") x synced floor; default load $(ratio "$(med default)" "$f") x floor (<= 1.5)"
echo "  sort, 16 MiB load:       $(ratio "$(med small)" "$f") x floor, $(ratio "$(med small)" "$df") x synced floor, $(mib small) MiB (<= 32)"
echo "  sort vs GNU sort:        $(ratio "$(med gnu)" "$(med all)") x faster (>= 10)"
[ -z "$duck_note" ] && echo "  sort vs DuckDB own timer: $(ratio "$(ownmed duck)" "$(med all)") x faster"
echo "  general keys, large load: $(ratio "$(med kall)" "$kf") x floor (<= 2.5), $(ratio "$(med kgnu)" "$(med kall)") x faster than GNU sort (>= 10)$(
  [ -z "$duck_note" ] && echo ", $(ratio "$(med kduck)" "$(med kall)") x faster than DuckDB's process, $(ratio "$(ownmed kduck)" "$(med kall)") x its own timer (>= 4)")"
echo "  general keys, 16 MiB load: $(ratio "$(med ksmall)" "$kf") x floor (<= 4), $(mib ksmall) MiB (<= 32)"
echo "  two sorted inputs:       $(ratio "$(med sall)" "$sf") x floor, $(ratio "$(med sall)" "$sdf") x synced floor;" \
  "1 thread $(ratio "$(med sone)" "$sf"), default load $(ratio "$(med sdefault)" "$sf") (<= 1.2), both $(ratio "$(med sdefault1)" "$sf") x floor"
for p in c g; do
  [ "$p" = c ] && what="checksum keys" || what="general keys"
  echo "  index pass vs SQLite ($what): $(ratio "${index_only[$p]}" "$(med "${p}sqlite")") (<= 0.2)," \
    "vs LMDB: $( [ -z "$lmdb_note" ] && ratio "${index_only[$p]}" "$(med "${p}lmdb")" || echo -) (<= 0.6);" \
    "whole run vs SQLite: $(ratio "$(med "${p}iwhole")" "$(med "${p}sqlite")") (<= 0.35)"
done
echo "  any key order:           one key $(ratio "$(med oone)" "$oo") x, shuffled $(ratio "$(med oshuf)" "$oo") x the pass in key order (<= 2)"
[ "$scale" = 1 ] && echo "  scale:                   $(ratio "$(med gwhole)" "$(med gfloor)") x floor, $(ratio "$(med gwhole)" "$(med gdfloor)") x synced floor (<= 4), $(mib gwhole) MiB (<= 64)"

if [ "$micro" = 1 ]; then
  echo
  "$bin/btree_insert_bench"
  if [ -x "$bin/platform_bench" ]; then "$bin/platform_bench"; else echo "platform_bench: skipped (no Google Benchmark)"; fi
fi
