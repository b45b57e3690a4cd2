#!/usr/bin/env bash
# Every benchmark, one after the other: the sort step, the index rebuild, and the micro-benchmarks
# of the engine and the platform's per-record paths.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/sort_bench.sh"
bash "$here/index_bench.sh"
build=$here/../build-bench
cmake --build "$build" --target btree_insert_bench platform_bench >/dev/null
"$build/bin/btree_insert_bench"
"$build/bin/platform_bench"
