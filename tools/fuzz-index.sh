#!/usr/bin/env bash
# Builds the index fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs it.
#
#   tools/fuzz-index.sh [SECONDS] [extra libFuzzer options...]
#       The long run: SECONDS (default 600) on a working corpus, build-fuzz/corpus/, that starts
#       from fuzz/corpus/ and keeps what each run finds for the next.
#   tools/fuzz-index.sh --runs N [extra libFuzzer options...]
#       The check that CTest runs: N inputs on a fresh copy of fuzz/corpus/, so that every run
#       does the same work in the same few seconds.
#
# Both are seeded (-seed=1) and replay fuzz/crashes/ first, so a fault once found stays fixed. New
# inputs never go into the committed seed corpus; a crash is written to build-fuzz/crash-* (copy
# it to fuzz/crashes/ to keep it). Exit 77 when clang or its fuzzer runtime is missing (CTest
# counts that as skipped), 0 on a clean run, non-zero on a finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = "--runs" ]; then
  limit=(-runs="${2:?--runs needs a number}")
  corpus=corpus-fixed
  shift 2
else
  limit=(-max_total_time="${1:-600}")
  corpus=corpus
  shift || true
fi
build="${ROZUDIDA_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# ROZUDIDA_FUZZ_CXX names the compiler; otherwise clang++ from PATH, or else the newest
# clang++-N there is.
cxx=""
versioned="$(compgen -c clang++- 2>/dev/null | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -rn | uniq)" || true
for candidate in ${ROZUDIDA_FUZZ_CXX:-clang++ $versioned}; do
  if command -v "$candidate" >/dev/null 2>&1; then
    cxx="$(command -v "$candidate")"
    break
  fi
done
if [ -z "$cxx" ]; then
  echo "fuzz-index: SKIPPED: clang++ is not installed (scripts/install-deps.sh installs it)" >&2
  exit 77
fi
# A one-line program tells whether the fuzzer and sanitizer runtimes are there.
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe_dir/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
  >/dev/null 2>&1; then
  major="$("$cxx" -dumpversion 2>/dev/null | cut -d. -f1)"
  echo "fuzz-index: SKIPPED: $cxx cannot link -fsanitize=fuzzer,address,undefined" \
    "(the fuzzer runtime, libclang-rt-${major:-N}-dev, is missing)" >&2
  exit 77
fi

generator=(-G Ninja)
command -v ninja >/dev/null 2>&1 || generator=()
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root/fuzz" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
cmake --build "$build" -j "${ROZUDIDA_FUZZ_JOBS:-4}" >/dev/null

# The long run's corpus starts from the committed seeds plus what earlier runs found; the fixed
# run's is the seeds alone, copied afresh.
if [ "$corpus" = corpus-fixed ]; then
  rm -rf "${build:?}/$corpus"
fi
mkdir -p "$build/$corpus"
cp -n "$root/fuzz/corpus/"* "$build/$corpus/" 2>/dev/null || true

cd "$build"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ./index_fuzz -seed=1 -error_exitcode=1 "${limit[@]}" -max_len=16384 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 "$@" "$corpus" "$root/fuzz/crashes"
