#!/usr/bin/env bash
# Every benchmark row side by side, in one run, on one machine:
#
#   bench/run-all.sh [--records N] [--index-records N] [--scale-records N] [--runs R]
#                    [--groups LIST] [--no-scale] [--no-micro]
#
#   --records N        records per input of the sort rows (default 2000000)
#   --index-records N  records per input of the index rows (default 1000000)
#   --scale-records N  records per input of the scale rows (default 32000000; a pair in key order
#                      and a shuffled pair, about 2.4 GB each, their outputs and the floor's:
#                      about 15 GB of disk while they run, removed afterwards)
#   --runs R           timed runs of every contender; medians are printed (default 5)
#   --groups LIST      the groups to run, separated by commas, of: sort (checksum keys), alnum
#                      ([A-Z0-9] keys), general (8-byte keys), sorted, mixed, index, order, scale
#                      (default: all)
#   --no-scale         leave out the scale group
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
groups=sort,alnum,general,sorted,mixed,index,order,scale
micro=1
while [ $# -gt 0 ]; do
  case "$1" in
    --records) records="$2"; shift 2 ;;
    --index-records) index_records="$2"; shift 2 ;;
    --scale-records) scale_records="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --groups) groups="$2"; shift 2 ;;
    --no-scale) groups=$(echo ",$groups," | sed 's/,scale,/,/; s/^,//; s/,$//'); shift ;;
    --no-micro) micro=0; shift ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
# wants GROUP: true when GROUP is to run.
wants() { [[ ",$groups," == *",$1,"* ]]; }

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
# make_db DIR N ORDER [VORKGEN-OPTION...]: VORK.DAT and OTHER.DAT of N printable records each, in
# DIR.
make_db() {
  local dir=$1 n=$2 order=$3
  shift 3
  mkdir -p "$dir"
  "$bin/vorkgen" --force --records "$n" --seed 1 --printable $order "$@" "$dir/VORK.DAT"
  "$bin/vorkgen" --force --records "$n" --seed 2 --key-seed 1 --printable $order "$@" "$dir/OTHER.DAT"
}
# make_alnum DIR N: VORK.DAT and OTHER.DAT of N shuffled records each with keys of [A-Z0-9], 80 % of
# the records a key of their own and 20 % repeating one of those (bench/general_keys --alnum).
make_alnum() {
  local dir=$1 n=$2 f
  make_db "$dir.hex" "$n" --unsorted --duplicates 0.2 --no-key 0
  mkdir -p "$dir"
  for f in VORK OTHER; do "$bin/general_keys" --alnum "$dir.hex/$f.DAT" "$dir/$f.DAT" 7; done
  rm -rf "$dir.hex"
}
# The same records as lines, for GNU sort; as "line<TAB>row" for DuckDB.
make_lines() {
  local dir=$1
  for f in VORK OTHER; do
    { fold -b -w 38 "$dir/$f.DAT"; echo; } > "$dir/$f.TXT"
    awk '{ printf "%s\t%d\n", $0, NR }' "$dir/$f.TXT" > "$dir/$f.TSV"
  done
}
if wants sort || wants general || wants mixed; then
  make_db "$work/shuffled" "$records" --unsorted
  wants sort && make_lines "$work/shuffled"
fi
if wants alnum; then
  make_alnum "$work/alnum" "$records"
  make_lines "$work/alnum"
fi
if wants sorted || wants mixed; then
  make_db "$work/sorted" "$records" ""
fi
if wants mixed; then
  # One database in key order, the other shuffled: the current one of the sorted pair, the added
  # one of the shuffled pair.
  mkdir -p "$work/mixed"
  cp "$work/sorted/VORK.DAT" "$work/mixed/VORK.DAT"
  cp "$work/shuffled/OTHER.DAT" "$work/mixed/OTHER.DAT"
fi

# ---- timing ---------------------------------------------------------------------------------
declare -A clean command dir times rss own after load failed
# contender NAME DIR CLEAN COMMAND [AFTER]: CLEAN runs before every timed run of COMMAND, AFTER
# (which frees the disk a large output takes) after it, both untimed.
contender() {
  dir[$1]=$2; clean[$1]=$3; command[$1]=$4; after[$1]=${5:-}; times[$1]=""; rss[$1]=0; own[$1]=""
  failed[$1]=""
}
# The exit status a run of NAME must end with: a sort step alone ends at the index step (status 6).
expected_status() { [ "${clean[$1]}" = "$sort_only_clean" ] && echo 6 || echo 0; }
timed() {
  local name=$1 start end peak status=0
  (cd "${dir[$name]}" && eval "${clean[$name]}")
  sync  # untimed: no run pays for the writes of the one before it
  start=$(date +%s%N)
  (cd "${dir[$name]}" && /usr/bin/time -o "$work/.rss" -f %M bash -c "${command[$name]}" >"$work/.out" 2>"$work/.err") || status=$?
  end=$(date +%s%N)
  times[$name]+="$(( (end - start) / 1000 )) "
  if [ "$status" != "$(expected_status "$name")" ] && [ -z "${failed[$name]}" ]; then
    failed[$name]="status $status"
    echo "FAIL: $name ended with status $status: $(grep -v '^Command exited' "$work/.err" | head -n 2)" >&2
  fi
  [ -n "${after[$name]}" ] && (cd "${dir[$name]}" && eval "${after[$name]}")
  peak=$(tail -n 1 "$work/.rss")
  [[ "$peak" =~ ^[0-9]+$ ]] && [ "$peak" -gt "${rss[$name]}" ] && rss[$name]=$peak
  local mine
  mine=$(awk '/^seconds / { print $2 * 1e6 }' "$work/.out")
  [ -n "$mine" ] && own[$name]+="${mine%.*} "
  return 0
}
loadavg() { cut -d ' ' -f 1 /proc/loadavg; }
# group R NAME...: one untimed warm-up of each, then R rounds in which each runs once, in an order
# shuffled anew each round (seeded: every run of the bench takes the same orders). A run soon after
# one that freed much memory (GNU sort, DuckDB) may find its first touch of new memory far slower
# (on a virtual machine whose host takes freed memory back); in a fixed cyclic order the same
# contenders always came right after them. Each name keeps the 1-minute load average before and
# after its group's rounds.
group() {
  local rounds=$1; shift
  local names=("$@") count=$# name i j before
  for name in "${names[@]}"; do timed "$name"; done
  for name in "${names[@]}"; do times[$name]=""; rss[$name]=0; own[$name]=""; done  # failed[] stays
  before=$(loadavg)
  RANDOM=1
  for ((round = 0; round < rounds; round++)); do
    local order=("${names[@]}")
    for ((i = count - 1; i > 0; i--)); do
      j=$((RANDOM % (i + 1)))
      name=${order[i]}; order[i]=${order[j]}; order[j]=$name
    done
    for name in "${order[@]}"; do timed "$name"; done
  done
  for name in "${names[@]}"; do load[$name]="$before-$(loadavg)"; done
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'; }
# A contender that failed once has no time: its rows and goals show "-".
med() { [ -z "${failed[$1]:-}" ] && echo "${times[$1]:-}" | median || echo 0; }
ownmed() { echo "${own[$1]:-}" | median; }
seconds() { awk -v t="$1" 'BEGIN { printf "%.3f", t / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="${rss[$1]:-0}" 'BEGIN { printf "%.0f", k / 1024 }'; }

rozudida() { echo "printf Y | $1 '$bin/rozudida' OTHER > /dev/null"; }
# The sort step alone: the run ends at the index step, where N-VORK.NDX cannot be deleted (and
# the unnamed merge is removed).
sort_only_clean='rm -rf N-VORK.DAT N-VORK.NDX && mkdir -p N-VORK.NDX/x'
whole_clean='rm -rf N-VORK.DAT N-VORK.NDX'
big_load=$(( (2 * records * 74 / 1048576 + 64) ))M
# The floors: both inputs copied into a new file; the same, flushed; and the durable floor of a
# whole run, which leaves both outputs on stable storage: the inputs copied twice, both flushed.
floor_command='cat VORK.DAT OTHER.DAT > CAT.DAT'
synced_floor_command="$floor_command && sync --data CAT.DAT"
durable_floor_command="$floor_command && cat VORK.DAT OTHER.DAT > CAT2.DAT && sync --data CAT.DAT CAT2.DAT"
floor_clean='rm -f CAT.DAT CAT2.DAT'
# floors P DIR: the three floors of the inputs in DIR, named Pfloor, Psynced and Pdurable.
floors() {
  contender "${1}floor" "$2" "$floor_clean" "$floor_command"
  contender "${1}synced" "$2" "$floor_clean" "$synced_floor_command"
  contender "${1}durable" "$2" "$floor_clean" "$durable_floor_command" "$floor_clean"
}

# shuffled_contenders P DIR: the rozudida sort steps of a group of shuffled inputs in DIR, each
# name prefixed with P: one thread and all with a large load, a 16 MiB load, the default load.
shuffled_contenders() {
  local p=$1 x=$2
  contender "${p}one" "$x" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1 ROZUDIDA_SORT_MEMORY=$big_load")"
  contender "${p}all" "$x" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=$big_load")"
  contender "${p}small" "$x" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=16M")"
  contender "${p}default" "$x" "$sort_only_clean" "$(rozudida "")"
}
# duck_contender NAME DIR THREADS OUTPUT [KEY-CHARS]: DuckDB sorting DIR's VORK.TSV and OTHER.TSV.
duck_contender() {
  contender "$1" "$2" "rm -f $4" "NODE_PATH='$duck/node_modules' node '$root/bench/duckdb_sort.cjs' $3 VORK.TSV OTHER.TSV $4 ${5:-}"
}
gnu_command() { echo "LC_ALL=C sort -s -k1.5,1.$1 --parallel=$cores VORK.TXT OTHER.TXT > GNU.TXT"; }
# check WHAT FILE REFERENCE: FILE holds what REFERENCE holds, or a line on standard error says not.
check() {
  local what=$1 file=$2 reference=$3
  cmp -s "$file" "$reference" || echo "FAIL: $what differs from GNU sort's output" >&2
}
# check_lines DIR NAME...: the N-VORK.DAT of each rozudida contender's settings, written as lines,
# is GNU sort's output (one more run each, untimed, and whole: the sort step's end removes the
# unnamed merge).
check_lines() {
  local x=$1 name
  shift
  for name in "$@"; do
    (cd "$x" && eval "$whole_clean" && eval "${command[$name]}" 2>/dev/null; { fold -b -w 38 N-VORK.DAT; echo; } > OUT.TXT) || true
    check "rozudida ($name)" "$x/OUT.TXT" "$x/GNU.TXT"
  done
}
check_duck() {
  head -c -1 "$1/GNU.TXT" | cmp -s - "$1/DUCK.TXT" || cmp -s "$1/GNU.TXT" "$1/DUCK.TXT" ||
    echo "note: DuckDB's output differs from GNU sort's" >&2
}

# beside_peers P NAME DIR KEY-END KEY-CHARS [NAME...]: GNU sort and DuckDB (Pgnu, Pduck) sorting
# DIR's lines, timed in a group of their own with the named contenders and a copy of rozudida's
# contender NAME (Pbeside). Each frees about 1 GB as it ends, and a run soon after that may find
# its first touch of new memory far slower (on a virtual machine whose host takes freed memory
# back), so the rows against the floor are timed in groups without them.
beside_peers() {
  local p=$1 name=$2 x=$3 key_end=$4 key_chars=$5
  shift 5
  contender "${p}beside" "$x" "${clean[$name]}" "${command[$name]}"
  contender "${p}gnu" "$x" 'rm -f GNU.TXT' "$(gnu_command "$key_end")"
  local names=("${p}beside" "${p}gnu")
  if [ -z "$duck_note" ]; then
    duck_contender "${p}duck" "$x" "$cores" DUCK.TXT "$key_chars"
    names+=("${p}duck" "$@")
  fi
  group "$runs" "${names[@]}"
}

# ---- sort step, shuffled --------------------------------------------------------------------
s=$work/shuffled
if wants sort; then
  floors "" "$s"
  shuffled_contenders "" "$s"
  group "$runs" floor synced one all small default
  [ -z "$duck_note" ] && duck_contender duck1 "$s" 1 DUCK1.TXT
  beside_peers "" all "$s" 12 "" duck1
  check_lines "$s" one all small default
  [ -z "$duck_note" ] && check_duck "$s"
fi

# ---- sort step, shuffled, keys of [A-Z0-9] --------------------------------------------------
a=$work/alnum
if wants alnum; then
  contender afloor "$a" "$floor_clean" "$floor_command"
  contender a512 "$a" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=512M")"
  contender aone "$a" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1 ROZUDIDA_SORT_MEMORY=512M")"
  contender adefault "$a" "$sort_only_clean" "$(rozudida "")"
  group "$runs" afloor a512 aone adefault
  beside_peers a a512 "$a" 12 ""
  check_lines "$a" a512 aone adefault
  [ -z "$duck_note" ] && check_duck "$a"
  rm -rf "$a"
fi

# ---- sort step, shuffled, general 8-byte keys -----------------------------------------------
# The same records with keys of any byte values (bench/general_keys). GNU sort and DuckDB sort them
# as lines with each key written as 16 hexadecimal digits, which order as the bytes do.
if wants general; then
  k=$work/general
  mkdir -p "$k"
  for f in VORK OTHER; do
    "$bin/general_keys" "$s/$f.DAT" "$k/$f.DAT" 7
    "$bin/general_keys" --lines "$k/$f.DAT" "$k/$f.TXT"
    awk '{ printf "%s\t%d\n", $0, NR }' "$k/$f.TXT" > "$k/$f.TSV"
  done
  contender kfloor "$k" "$floor_clean" "$floor_command"
  shuffled_contenders k "$k"
  group "$runs" kfloor kone kall ksmall kdefault
  beside_peers k kall "$k" 20 16
  # Every rozudida output, written as lines, is GNU sort's (one more run each, untimed).
  for name in kone kall ksmall kdefault; do
    (cd "$k" && eval "$whole_clean" && eval "${command[$name]}" 2>/dev/null; "$bin/general_keys" --lines N-VORK.DAT OUT.TXT) || true
    check "rozudida ($name, general keys)" "$k/OUT.TXT" "$k/GNU.TXT"
  done
  rm -rf "$k"
fi

# ---- sort step, two sorted inputs -----------------------------------------------------------
t=$work/sorted
if wants sorted; then
  floors s "$t"
  contender sall "$t" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=$big_load")"
  contender sone "$t" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1 ROZUDIDA_SORT_MEMORY=$big_load")"
  contender sdefault "$t" "$sort_only_clean" "$(rozudida "")"
  contender sdefault1 "$t" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1")"
  contender swhole "$t" "$whole_clean" "$(rozudida "")"
  group "$runs" sfloor ssynced sdurable sall sone sdefault sdefault1 swhole
fi

# ---- sort step, one input in key order and one shuffled -------------------------------------
m=$work/mixed
if wants mixed; then
  contender mfloor "$m" "$floor_clean" "$floor_command"
  contender mall "$m" "$sort_only_clean" "$(rozudida "ROZUDIDA_SORT_MEMORY=$big_load")"
  contender mone "$m" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1 ROZUDIDA_SORT_MEMORY=$big_load")"
  contender mdefault "$m" "$sort_only_clean" "$(rozudida "")"
  contender mdefault1 "$m" "$sort_only_clean" "$(rozudida "ROZUDIDA_THREADS=1")"
  group "$runs" mfloor mall mone mdefault mdefault1
  rm -rf "$m"
fi
rm -rf "$work/shuffled" "$work/sorted"

# ---- index pass -----------------------------------------------------------------------------
# index_contenders P DIR: the rozudida runs and the bulk loads of one index input, each name
# prefixed with P (c: checksum keys, g: general 8-byte keys, a: keys of [A-Z0-9]). The bulk loads
# take the very keys the index pass inserts, in the same order (bench/index_keys).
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
  index_only[$p]=$(( $(med "${p}iwhole") - $(med "${p}isort") ))
}
declare -A keys index_only
if wants index; then
  x=$work/index
  make_db "$x" "$index_records" --unsorted
  index_contenders c "$x"
  # The same records with general 8-byte keys (any byte values, duplicates kept).
  y=$work/gindex
  mkdir -p "$y"
  "$bin/general_keys" "$x/VORK.DAT" "$y/VORK.DAT" 7
  "$bin/general_keys" "$x/OTHER.DAT" "$y/OTHER.DAT" 7
  rm -rf "$x"
  index_contenders g "$y"
  rm -rf "$y"
  make_alnum "$work/aindex" "$index_records"
  index_contenders a "$work/aindex"
  rm -rf "$work/aindex"
fi

# ---- index pass over any key order ------------------------------------------------------------
# The pass alone (bench/index_pass) over an N-VORK.DAT of --index-records records: in key order,
# all of one key (empty archives share a checksum; equal keys go in by record number), and shuffled
# (no sort before it), so that the rows show what the key order costs the pass. Then whole runs
# over two inputs in key order of half as many records each: all of one key, and distinct keys.
if wants order; then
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
  make_db "$work/whole-one" $((index_records / 2)) "" --key-space 1 --no-key 0
  make_db "$work/whole-distinct" $((index_records / 2)) "" --duplicates 0 --no-key 0
  contender wone "$work/whole-one" "$whole_clean" "$(rozudida "")"
  contender wdistinct "$work/whole-distinct" "$whole_clean" "$(rozudida "")"
  group "$runs" wone wdistinct
  rm -rf "$work"/whole-*
fi

# ---- scale ----------------------------------------------------------------------------------
# Whole runs of two large inputs in key order and of two shuffled ones, beside the floors of
# inputs of that size; each large output is removed after its run.
if wants scale; then
  g=$work/scale
  make_db "$g" "$scale_records" ""
  make_db "$g-shuffled" "$scale_records" --unsorted
  contender gfloor "$g" "$floor_clean" "$floor_command" "$floor_clean"
  contender gdfloor "$g" "$floor_clean" "$durable_floor_command" "$floor_clean"
  contender gwhole "$g" "$whole_clean" "$(rozudida "")" "$whole_clean"
  contender gshuffled "$g-shuffled" "$whole_clean" "$(rozudida "")" "$whole_clean"
  group "$runs" gfloor gdfloor gwhole gshuffled
  rm -rf "$g" "$g-shuffled"
fi

# ---- report ---------------------------------------------------------------------------------
# row LABEL NAME [BASE [SECOND-BASE]]: wall time, ratio to BASE (and to SECOND-BASE), peak memory.
row() {
  local base=${3:-} second=${4:-}
  local extra=""
  [ -n "$second" ] && extra=$(ratio "$(med "$2")" "$second")
  local wall
  wall=$(seconds "$(med "$2")")
  [ -n "${failed[$2]:-}" ] && wall="failed"
  printf '%-62s %9s %9s %9s %9s\n' "$1" "$wall" "$(ratio "$(med "$2")" "$base")" "$(mib "$2")" "$extra"
}
# peer_rows P LOAD BASE [SECOND-BASE]: the rows of the group beside_peers P timed.
peer_rows() {
  local p=$1 load=$2 base=$3 second=${4:-}
  echo "In a group of their own, beside GNU sort and DuckDB:"
  row "rozudida sort step, $cores threads, memory-load $load" "${p}beside" "$base" "$second"
  row "GNU sort -s, --parallel=$cores" "${p}gnu" "$base" "$second"
  if [ -z "$duck_note" ]; then
    row "DuckDB, $cores threads (whole process)" "${p}duck" "$base"
    printf '%-62s %9s %9s\n' "DuckDB, $cores threads, its own timer" "$(seconds "$(ownmed "${p}duck")")" \
      "$(ratio "$(ownmed "${p}duck")" "$base")"
  else
    echo "DuckDB: $duck_note"
  fi
}
heading() { printf '%-62s %9s %9s %9s %9s\n' "contender" "wall s" "$1" "peak MiB" "${2:-}"; }
echo
echo "rozudida benchmarks: $cores cores (nproc), medians of $runs alternating runs, times of whole processes"
if wants sort; then
  echo
  echo "Sort step, 2 x $records shuffled records (38 bytes each). The sort step leaves its output's"
  echo "flush to the index step; the second floor syncs its file (x synced floor)."
  f=$(med floor)
  sf=$(med synced)
  heading "x floor" "x synced"
  row "floor: cat VORK.DAT OTHER.DAT > new file" floor "$f" "$sf"
  row "synced floor: the same, then sync --data on the new file" synced "$f" "$sf"
  row "rozudida sort step, 1 thread, memory-load $big_load" one "$f" "$sf"
  row "rozudida sort step, $cores threads, memory-load $big_load" all "$f" "$sf"
  row "rozudida sort step, $cores threads, memory-load 16 MiB" small "$f" "$sf"
  row "rozudida sort step, $cores threads, default memory-load" default "$f" "$sf"
  peer_rows "" "$big_load" "$f" "$sf"
  if [ -z "$duck_note" ]; then
    row "DuckDB, 1 thread (whole process)" duck1 "$f"
    printf '%-62s %9s %9s\n' "DuckDB, 1 thread, its own timer" "$(seconds "$(ownmed duck1)")" "$(ratio "$(ownmed duck1)" "$f")"
  fi
fi
if wants alnum; then
  echo
  echo "Sort step, 2 x $records shuffled records, keys of [A-Z0-9] (80 % distinct, 20 % repeating one of them)"
  af=$(med afloor)
  heading "x floor"
  row "floor: cat VORK.DAT OTHER.DAT > new file" afloor "$af"
  row "rozudida sort step, $cores threads, memory-load 512 MiB" a512 "$af"
  row "rozudida sort step, 1 thread, memory-load 512 MiB" aone "$af"
  row "rozudida sort step, $cores threads, default memory-load" adefault "$af"
  peer_rows a "512 MiB" "$af"
fi
if wants general; then
  echo
  echo "Sort step, 2 x $records shuffled records, general 8-byte keys (GNU sort and DuckDB: as lines, keys in hex)"
  kf=$(med kfloor)
  heading "x floor"
  row "floor: cat VORK.DAT OTHER.DAT > new file" kfloor "$kf"
  row "rozudida sort step, 1 thread, memory-load $big_load" kone "$kf"
  row "rozudida sort step, $cores threads, memory-load $big_load" kall "$kf"
  row "rozudida sort step, $cores threads, memory-load 16 MiB" ksmall "$kf"
  row "rozudida sort step, $cores threads, default memory-load" kdefault "$kf"
  peer_rows k "$big_load" "$kf"
fi
if wants sorted; then
  echo
  echo "Sort step, 2 x $records records, each input in key order (x durable: against the durable floor)"
  sf=$(med sfloor)
  sdf=$(med sdurable)
  heading "x floor" "x durable"
  row "floor: cat VORK.DAT OTHER.DAT > new file" sfloor "$sf" "$sdf"
  row "synced floor: the same, then sync --data on the new file" ssynced "$sf" "$sdf"
  row "durable floor: the inputs copied twice, both synced" sdurable "$sf" "$sdf"
  row "rozudida sort step, $cores threads, memory-load $big_load" sall "$sf" "$sdf"
  row "rozudida sort step, 1 thread, memory-load $big_load" sone "$sf" "$sdf"
  row "rozudida sort step, $cores threads, default memory-load" sdefault "$sf" "$sdf"
  row "rozudida sort step, 1 thread, default memory-load" sdefault1 "$sf" "$sdf"
  row "rozudida whole run, default settings" swhole "$sf" "$sdf"
fi
if wants mixed; then
  echo
  echo "Sort step, 2 x $records records, VORK.DAT in key order, OTHER.DAT shuffled"
  mf=$(med mfloor)
  heading "x floor"
  row "floor: cat VORK.DAT OTHER.DAT > new file" mfloor "$mf"
  row "rozudida sort step, $cores threads, memory-load $big_load" mall "$mf"
  row "rozudida sort step, 1 thread, memory-load $big_load" mone "$mf"
  row "rozudida sort step, $cores threads, default memory-load" mdefault "$mf"
  row "rozudida sort step, 1 thread, default memory-load" mdefault1 "$mf"
fi
# index_report P WHAT: the rows of one index input.
index_report() {
  local p=$1 what=$2 sq sqs lm
  local only=${index_only[$p]}
  sq=$(med "${p}sqlite")
  sqs=$(med "${p}sqlitesync")
  echo
  echo "Index, 2 x $index_records shuffled records, $what, ${keys[$p]} keys"
  heading "x SQLite" "x synced"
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
if wants index; then
  index_report c "checksum keys"
  index_report g "general 8-byte keys"
  index_report a "keys of [A-Z0-9]"
fi
if wants order; then
  echo
  echo "Index pass alone (bench/index_pass), N-VORK.DAT of $index_records records in each key order"
  oo=$(med oord)
  heading "x order"
  row "in key order" oord "$oo"
  row "one key for every record" oone "$oo"
  row "shuffled" oshuf "$oo"
  echo "Whole run, 2 x $((index_records / 2)) records in key order, default settings"
  row "distinct keys" wdistinct "$(med wdistinct)"
  row "one key for every record" wone "$(med wdistinct)"
fi
if wants scale; then
  echo
  echo "Scale, 2 x $scale_records records, whole runs, default settings (x durable: against the durable floor)"
  gf=$(med gfloor)
  gdf=$(med gdfloor)
  heading "x floor" "x durable"
  row "floor: cat VORK.DAT OTHER.DAT > new file" gfloor "$gf" "$gdf"
  row "durable floor: the inputs copied twice, both synced" gdfloor "$gf" "$gdf"
  row "rozudida whole run, inputs in key order" gwhole "$gf" "$gdf"
  row "rozudida whole run, inputs shuffled" gshuffled "$gf" "$gdf"
fi

# The rows of the goals, each from the medians above, its target, and whether it is met; the load
# average is the 1-minute one before and after the group that timed the row.
echo
printf '%-66s %7s %9s %-4s %s\n' "goal" "figure" "target" "met" "load"
# goal LABEL FIGURE OP LIMIT LOAD-NAME
goal() {
  local met
  met=$(awk -v v="$2" -v op="$3" -v t="$4" 'BEGIN { if (v == "-") print "-"; else if (op == "<=") print (v <= t ? "yes" : "no"); else print (v >= t ? "yes" : "no") }')
  printf '%-66s %7s %9s %-4s %s\n' "$1" "$2" "$3 $4" "$met" "${load[$5]:-}"
}
if wants order; then
  goal "index pass alone, 1 key x key order ($index_records records)" "$(ratio "$(med oone)" "$(med oord)")" "<=" 2 oone
  goal "whole run, 1 key x distinct keys (both in key order)" "$(ratio "$(med wone)" "$(med wdistinct)")" "<=" 2 wone
  goal "index pass alone, shuffled N-VORK.DAT x key order" "$(ratio "$(med oshuf)" "$(med oord)")" "<=" 2.5 oshuf
fi
if wants index; then
  if [ -z "$lmdb_note" ]; then
    goal "index pass (whole - sort step), checksum keys, x LMDB" "$(ratio "${index_only[c]}" "$(med clmdb)")" "<=" 0.6 clmdb
  fi
  goal "index pass (whole - sort step), checksum keys, x SQLite" "$(ratio "${index_only[c]}" "$(med csqlite)")" "<=" 0.2 csqlite
  if [ -z "$lmdb_note" ]; then
    goal "index pass (whole - sort step), [A-Z0-9] keys, x LMDB" "$(ratio "${index_only[a]}" "$(med almdb)")" "<=" 0.6 almdb
  fi
  goal "whole run, [A-Z0-9] keys, x SQLite" "$(ratio "$(med aiwhole)" "$(med asqlite)")" "<=" 0.35 asqlite
fi
if wants alnum; then
  goal "sort step, [A-Z0-9] keys, 512 MiB load, x cat" "$(ratio "$(med a512)" "$(med afloor)")" "<=" 2 a512
  goal "  the same, times faster than GNU sort on all cores" "$(ratio "$(med agnu)" "$(med abeside)")" ">=" 10 agnu
  if [ -z "$duck_note" ]; then
    goal "  the same, times faster than DuckDB's own timer" "$(ratio "$(ownmed aduck)" "$(med abeside)")" ">=" 4 aduck
  fi
fi
if wants sort; then
  goal "sort step, checksum keys, default settings, x cat" "$(ratio "$(med default)" "$(med floor)")" "<=" 1.5 default
fi
if wants scale; then
  goal "whole run, 2 x $scale_records shuffled, x durable floor" "$(ratio "$(med gshuffled)" "$(med gdfloor)")" "<=" 2.5 gshuffled
  goal "whole run, 2 x $scale_records in key order, x durable floor" "$(ratio "$(med gwhole)" "$(med gdfloor)")" "<=" 2 gwhole
  if wants sorted; then
    goal "  that ratio over the one at 2 x $records" \
      "$(ratio "$(ratio "$(med gwhole)" "$(med gdfloor)")" "$(ratio "$(med swhole)" "$(med sdurable)")")" "<=" 1.25 swhole
  fi
fi

if [ "$micro" = 1 ]; then
  echo
  "$bin/btree_insert_bench"
  if [ -x "$bin/platform_bench" ]; then "$bin/platform_bench"; else echo "platform_bench: skipped (no Google Benchmark)"; fi
fi
