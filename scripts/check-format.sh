#!/usr/bin/env bash
# Lists every C++ file of the tree that clang-format would change, and fails when there is one;
# then checks the include rule (scripts/check-includes.sh), which fails the same way.
# The layout is .clang-format's, which needs clang-format 15 or later: clang-format-16, as
# scripts/install-deps.sh installs it (CLANG_FORMAT names another). To fix what it lists:
#   git ls-files '*.cpp' '*.h' | xargs clang-format-16 -i
set -euo pipefail
cd "$(dirname "$0")/.."
format="${CLANG_FORMAT:-clang-format-16}"
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check-format: $format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
major="$("$format" --version | grep -oE 'version [0-9]+' | grep -oE '[0-9]+')" || major=0
if [ "$major" -lt 15 ]; then
  echo "check-format: $format is version $major; .clang-format needs 15 or later" >&2
  exit 1
fi

# The tracked files of a clone; a tree without git (an unpacked archive) is searched instead.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests tools bench fuzz -name '*.cpp' -o -name '*.h' | sort)
fi

differ=()
for file in "${files[@]}"; do
  if ! "$format" --dry-run -Werror "$file" >/dev/null 2>&1; then
    differ+=("$file")
  fi
done
status=0
if [ ${#differ[@]} -ne 0 ]; then
  echo "check-format: ${#differ[@]} file(s) differ from the layout $format gives them:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "fix with: $format -i FILE..." >&2
  status=1
else
  echo "check-format: ${#files[@]} files follow .clang-format"
fi
bash scripts/check-includes.sh || status=1
exit $status
