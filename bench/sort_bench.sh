#!/usr/bin/env bash
# Sort/merge benchmark: the engine against the floor (cat of the inputs into one file) and GNU sort
# doing the same stable sort, on two generated inputs of printable 38-byte records.
#
#   bench/sort_bench.sh [--records N] [--runs R] [--unsorted] [--keep]
#
#   --records N  records per input (default 2000000)
#   --runs R     timed runs of each contender; the median is reported (default 5)
#   --unsorted   inputs in random order (default: in key order, as data files are kept)
#   --keep       leave the work directory behind
#
# Builds a Release binary in build-bench-sort, times every contender (a warm-up run, then its runs),
# checks that all outputs hold the same records in the same order, and prints medians, ratios and
# peak resident memory (from /usr/bin/time). The times are wall-clock times of whole processes.
set -euo pipefail

records=2000000
runs=5
order_flag=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --records) records="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --unsorted) order_flag="--unsorted"; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--records N] [--runs R] [--unsorted] [--keep]" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench-sort"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROZUDIDA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sort_bench vorkgen -j 8 >/dev/null
bin="$build/bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/sort-bench-XXXXXX")
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "work directory: $work"; fi; }
trap cleanup EXIT
cd "$work"

"$bin/vorkgen" --records "$records" --seed 1 --printable $order_flag VORK.DAT
"$bin/vorkgen" --records "$records" --seed 2 --printable $order_flag ADD.DAT
# GNU sort works on lines: the same records, each followed by a line end (fold leaves the last
# line without one).
lines() { fold -b -w 38 "$1"; echo; }
lines VORK.DAT > VORK.TXT
lines ADD.DAT > ADD.TXT
total=$((2 * records))
# A memory-load that holds everything: 38 bytes of record and 36 of sort space per record, plus room.
full_load=$(( (total * 74 / 1048576 + 64) ))M
small_load=16M

contenders=(floor full small gnu)
declare -A label=(
  [floor]="floor: cat of both inputs into one file"
  [full]="sortMerge, memory-load $full_load (one load)"
  [small]="sortMerge, memory-load $small_load (runs + merge)"
  [gnu]="GNU sort -s -k1.5,1.12 (C locale, defaults)"
)
declare -A command=(
  [floor]="cat VORK.DAT ADD.DAT > CAT.DAT"
  [full]="'$bin/sort_bench' $full_load VORK.DAT+ADD.DAT FULL.DAT > /dev/null"
  [small]="'$bin/sort_bench' $small_load VORK.DAT+ADD.DAT SMALL.DAT > /dev/null"
  [gnu]="LC_ALL=C sort -s -k1.5,1.12 VORK.TXT ADD.TXT > GNU.TXT"
)
declare -A times rss

# Each contender: one untimed warm-up run, then its timed runs back to back. (Run alternately, each
# would start on memory the previous one just gave back, which a virtual machine may have handed to
# its host meanwhile, and pay for getting it back; that would measure the neighbour, not the tool.)
for name in "${contenders[@]}"; do
  sh -c "${command[$name]}"
  for ((round = 1; round <= runs; round++)); do
    start=$(date +%s%N)
    /usr/bin/time -o rss.txt -f %M sh -c "${command[$name]}"
    end=$(date +%s%N)
    times[$name]+="$(( (end - start) / 1000 )) "
    peak=$(tail -n 1 rss.txt)
    if [ -z "${rss[$name]:-}" ] || [ "$peak" -gt "${rss[$name]}" ]; then rss[$name]=$peak; fi
  done
done

# Every output must be the same records in the same order.
lines FULL.DAT | cmp -s - GNU.TXT || { echo "FAIL: the one-load output differs from GNU sort's" >&2; exit 1; }
cmp -s FULL.DAT SMALL.DAT || { echo "FAIL: the output through runs differs from the one-load output" >&2; exit 1; }

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A med
for name in "${contenders[@]}"; do med[$name]=$(echo "${times[$name]}" | median); done

order_text="key order"
[ -n "$order_flag" ] && order_text="random order"
echo "sort/merge benchmark: 2 inputs x $records records of 38 bytes ($order_text), median of $runs runs"
echo "machine: $(nproc) cores; outputs checked identical"
printf '%-52s %10s %10s %12s\n' "contender" "seconds" "x floor" "peak RSS"
for name in "${contenders[@]}"; do
  awk -v l="${label[$name]}" -v t="${med[$name]}" -v f="${med[floor]}" -v r="${rss[$name]}" \
    'BEGIN { printf "%-52s %10.3f %10.2f %9.1f MiB\n", l, t / 1e6, t / f, r / 1024 }'
done
awk -v g="${med[gnu]}" -v a="${med[full]}" -v s="${med[small]}" -v f="${med[floor]}" \
  -v ra="${rss[full]}" -v rs="${rss[small]}" -v fl="$full_load" 'BEGIN {
    printf "one load:  %.2f x floor (target <= 2.5), GNU sort / ours = %.2f (target >= 6)\n", a / f, g / a
    printf "16 MiB:    %.2f x floor (target <= 5), peak RSS %.1f MiB (target <= 32 MiB)\n", s / f, rs / 1024
    printf "one load:  peak RSS %.1f MiB (memory-load %s; target <= load + 16 MiB)\n", ra / 1024, fl
  }'
