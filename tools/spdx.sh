#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Gives every source file of the tree an SPDX license identifier line for the Apache License 2.0
# in its first three lines, in the file's own comment syntax, after a #! line (and a Python coding
# line) where there is one.
#   tools/spdx.sh [TREE]           adds the line to every source file that lacks it
#   tools/spdx.sh --check [TREE]   lists the source files that lack it; exit status 0 when none
#                                  does, 1 when some do, 77 when no source file carries it yet
# TREE defaults to the tree this script is in. In a git work tree the files are the tracked ones
# and the untracked ones git does not ignore; elsewhere every file outside build/, .git/ and
# debhelper's build folder obj-<triplet>/.
# Source files: C and C++ sources and headers (also *.h.in), CMake files (CMakeLists.txt, *.cmake,
# *.cmake.in), shell and Python scripts (by name or by their #! line). Left out: the fuzz corpora,
# LICENSE, JSON, documents, and what is generated into build trees.
set -euo pipefail

id='SPDX-License-Identifier: Apache-2.0'

list_files() {
  if [ "$(git rev-parse --is-inside-work-tree 2>/dev/null || true)" = true ]; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . \( -path ./build -o -path ./.git -o -path './obj-*' \) -prune -o -type f -print0 | sed -z 's,^\./,,'
  fi
}

# Prints the identifier line in the comment syntax of file $1, or nothing when it is no source file.
comment_for() {
  local file=$1 name=${1##*/}
  case "$file" in
    fuzz/corpus/* | build/* | */build/*) return 0 ;;
  esac
  case "$name" in
    LICENSE | *.json) ;;
    *.c | *.h | *.h.in) echo "/* $id */" ;;
    *.cpp | *.hpp | *.cc | *.cxx | *.hh) echo "// $id" ;;
    CMakeLists.txt | *.cmake | *.cmake.in | *.sh | *.py) echo "# $id" ;;
    *.*) ;;
    *)
      if head -n 1 "$file" | grep -qE '^#!.*([/ ](ba|da|k|z)?sh|python[0-9.]*)([[:space:]]|$)'; then
        echo "# $id"
      fi
      ;;
  esac
}

carries() { head -n 3 "$1" | grep -qF "$id"; }

# Inserts line $2 into file $1: after a #! line and a Python coding line, else first. The file
# keeps its mode: the new text is written into it, not moved over it.
insert() {
  local file=$1 line=$2 skip=0 tmp
  if head -n 1 "$file" | grep -q '^#!'; then
    skip=1
    if sed -n 2p "$file" | grep -qE '^#.*coding[:=]'; then skip=2; fi
  fi
  tmp=$(mktemp)
  { head -n "$skip" "$file"; printf '%s\n' "$line"; tail -n +"$((skip + 1))" "$file"; } >"$tmp"
  cat "$tmp" >"$file"
  rm -f "$tmp"
}

# The whole script is read before it runs (it is one of the files it edits).
main() {
  local mode=add root file line sources=0
  local -a missing=()
  if [ "${1:-}" = --check ]; then
    mode=check
    shift
  fi
  root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
  cd "$root"

  while IFS= read -r -d '' file; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    line=$(comment_for "$file")
    [ -n "$line" ] || continue
    sources=$((sources + 1))
    carries "$file" && continue
    if [ "$mode" = add ]; then
      insert "$file" "$line"
      echo "spdx: $file"
    else
      missing+=("$file")
    fi
  done < <(list_files)

  if [ "$mode" = check ]; then
    if [ "${#missing[@]}" = 0 ]; then
      echo "spdx: all $sources source files carry the identifier"
      exit 0
    fi
    if [ "${#missing[@]}" = "$sources" ]; then
      echo "spdx: no source file carries '$id' yet; tools/spdx.sh gives it to all $sources"
      exit 77
    fi
    printf 'spdx: lacks the identifier: %s\n' "${missing[@]}" >&2
    exit 1
  fi
}
main "$@"; exit $?
