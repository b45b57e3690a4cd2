#!/usr/bin/env bash
# Builds the index fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs it for SECONDS (default 600) on a working copy of fuzz/corpus/.
#
#   tools/fuzz-index.sh [SECONDS] [extra libFuzzer options...]
#
# The run is seeded (-seed=1) so that a short run repeats itself. New inputs it finds go to
# build-fuzz/corpus/, not into the committed seed corpus; a crash is written to
# build-fuzz/crash-* (copy it to fuzz/crashes/ to keep it: every run replays that folder first,
# so a fault once found stays fixed). Exit 77 when clang or its fuzzer
# runtime is missing (CTest counts that as skipped), 0 on a clean run, non-zero on a finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="${ROZUDIDA_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# ROZUDIDA_FUZZ_CXX names the compiler; otherwise clang++-14 or clang++ from PATH.
cxx=""
for candidate in ${ROZUDIDA_FUZZ_CXX:-clang++-14 clang++}; do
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
  echo "fuzz-index: SKIPPED: $cxx cannot link -fsanitize=fuzzer,address,undefined" \
    "(libclang-rt-14-dev missing?)" >&2
  exit 77
fi

generator=(-G Ninja)
command -v ninja >/dev/null 2>&1 || generator=()
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root/fuzz" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
cmake --build "$build" -j "${ROZUDIDA_FUZZ_JOBS:-4}" >/dev/null

# The working corpus starts from the committed seeds plus what earlier runs found.
mkdir -p "$build/corpus"
cp -n "$root/fuzz/corpus/"* "$build/corpus/" 2>/dev/null || true

cd "$build"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ./index_fuzz -seed=1 -error_exitcode=1 -max_total_time="$seconds" -max_len=16384 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 "$@" corpus "$root/fuzz/crashes"
