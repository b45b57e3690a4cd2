#!/usr/bin/env bash
# How soon a run ends after SIGTERM during its sort, and what it leaves:
#
#   bench/signal_latency.sh [--build DIR] [--records N] [--memory M] [--threads T] [--tries K]
#
#   --build DIR    the build whose bin/ holds rozudida and vorkgen (default build)
#   --records N    records of each of the two databases, not in key order (default 4000000)
#   --memory M     ROZUDIDA_SORT_MEMORY (default 16M: a sort through up to 31 work files)
#   --threads T    ROZUDIDA_THREADS (default 1)
#   --tries K      signals sent, spread over the length of the sort (default 10)
#
# Two runs first give the length of the sort (the run until the index step has created its
# index, N-VORK.$I0: the merge, N-VORK.$00, takes the name N-VORK.DAT only at the end of the
# index pass); each try then starts the run afresh, sends SIGTERM at its share of that length, and
# times the end from the signal: the exit status, the milliseconds, and the temporary files (SW*,
# N-VORK.$*) left afterwards. A try whose signal came after the sort (the run then names the merge
# N-VORK.DAT as it ends) shows "after the sort".
set -euo pipefail

build=build
records=4000000
memory=16M
threads=1
tries=10
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --records) records="$2"; shift 2 ;;
    --memory) memory="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --tries) tries="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/vorkgen" --records "$records" --seed 1 --unsorted VORK.DAT
"$bin/vorkgen" --records "$records" --seed 2 --unsorted OTHER.DAT
export ROZUDIDA_SORT_MEMORY="$memory" ROZUDIDA_THREADS="$threads"

now() { date +%s%N; }
left() { find . -maxdepth 1 \( -name 'SW*' -o -name 'N-VORK.$*' \) | wc -l; }

# The length of the sort: from the start until the index step has created N-VORK.$I0, in the
# second of two runs (the first one meets a colder cache).
for warm in 1 2; do
  rm -f N-VORK.*
  start=$(now)
  printf Y | "$bin/rozudida" OTHER >/dev/null 2>&1 &
  pid=$!
  while [ ! -e 'N-VORK.$I0' ] && [ ! -e N-VORK.NDX ] && kill -0 "$pid" 2>/dev/null; do sleep 0.001; done
  sort_ns=$(( $(now) - start ))
  wait "$pid" || true
done
echo "$((records * 2)) records, ROZUDIDA_SORT_MEMORY=$memory, ROZUDIDA_THREADS=$threads: the sort takes $((sort_ns / 1000000)) ms"

for try in $(seq 1 "$tries"); do
  rm -f N-VORK.*
  delay_ns=$(( sort_ns * try / (tries + 1) ))
  printf Y | "$bin/rozudida" OTHER >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%09d' $((delay_ns / 1000000000)) $((delay_ns % 1000000000)))"
  during=$(left)
  sent=$(now)
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  ended=$(( ($(now) - sent) / 1000000 ))
  after=""
  [ -e N-VORK.DAT ] && after=" (after the sort)"
  printf 'SIGTERM at %5d ms: status %d, ended %4d ms later; temporary files %2d before, %d after%s\n' \
    $((delay_ns / 1000000)) "$status" "$ended" "$during" "$(left)" "$after"
done
