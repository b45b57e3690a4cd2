#!/usr/bin/env bash
# Checks the include rule of src/ and tools/, and fails when a file breaks it, listing each such
# include:
#   - a layer includes only the folders below it (the table below), so that the arrows between
#     the libraries point one way; a file that defines main() (a program's entry) may include the
#     host's headers too, as it wires the host in;
#   - only src/host includes the operating system's own headers (unistd.h, fcntl.h, sys/*, ...):
#     everywhere else an include in angle brackets is a header of the C or C++ standard library,
#     but for signals, which are the host's (<signal.h>, <csignal>).
# scripts/check-format.sh runs it, so `make check-format` and every landing do.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each layer may include: a folder of src/ ("btree" stands for "btree/...") or one header.
# Every layer includes its own folder; the tools include the folder of their own too.
declare -A may_include=(
  [src/platform]="platform"
  [src/host]="platform host"
  [src/dbfiles]="platform dbfiles"
  [src/toolkit]="platform toolkit"
  [src/btree]="platform dbfiles btree"
  [src/sortmerge]="platform sortmerge"
  [src/driver]="platform dbfiles toolkit btree sortmerge driver"
  [tools]="platform dbfiles btree driver/version.h"
)

standard_headers=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat
  charconv chrono cinttypes climits clocale cmath compare complex concepts condition_variable
  coroutine csetjmp cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  deque exception execution filesystem format forward_list fstream functional future
  initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory
  memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
  scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
  stop_token streambuf string string_view syncstream system_error thread tuple type_traits
  typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
  assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h math.h
  setjmp.h stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h stdlib.h
  stdnoreturn.h string.h tgmath.h time.h uchar.h wchar.h wctype.h "
standard_headers=$(echo $standard_headers)
standard_headers=" $standard_headers "

# The tracked files of a clone; a tree without git (an unpacked archive) is searched instead.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h')
else
  mapfile -t files < <(find src tools -name '*.cpp' -o -name '*.h' | sort)
fi

# An include line: its bracket, then the header's name.
include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]*)'
broken=()
for file in "${files[@]}"; do
  case "$file" in
    tools/*) layer=tools ;;
    src/*) layer=$(echo "$file" | cut -d/ -f1-2) ;;
  esac
  if [ -z "${may_include[$layer]+set}" ]; then
    broken+=("$file: in no layer of scripts/check-includes.sh")
    continue
  fi
  allowed=" ${may_include[$layer]} "
  if [[ "$file" == tools/*/* ]]; then
    allowed+="$(echo "$file" | cut -d/ -f2) "
  fi
  if grep -qE '^int main\(' "$file"; then
    allowed+="host "
  fi
  while IFS=: read -r line text; do
    [[ "$text" =~ $include_line ]] || continue
    header=${BASH_REMATCH[2]}
    if [ "${BASH_REMATCH[1]}" = "<" ]; then
      if [ "$layer" != src/host ] && [[ "$standard_headers" != *" $header "* ]]; then
        broken+=("$file:$line: <$header>: the system's own headers are for src/host alone")
      fi
    elif [[ "$allowed" != *" $header "* && "$allowed" != *" ${header%%/*} "* ]] || [[ "$header" != */* ]]; then
      broken+=("$file:$line: \"$header\": $layer includes only ${may_include[$layer]# }")
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
done

if [ ${#broken[@]} -ne 0 ]; then
  echo "check-includes: ${#broken[@]} include(s) break the include rule:" >&2
  printf '  %s\n' "${broken[@]}" >&2
  exit 1
fi
echo "check-includes: ${#files[@]} files keep the include rule"
