#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# tools/spdx.sh on a small tree with one file of every kind: where the identifier goes and in which
# comment syntax, what is left alone, that modes survive, that a second run changes nothing, and
# what --check answers before, after and when one file lost its line.
set -euo pipefail
spdx=$(cd "$(dirname "$0")" && pwd)/spdx.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "spdx_test: $*" >&2; exit 1; }
id='SPDX-License-Identifier: Apache-2.0'

cd "$tree"
mkdir -p src sub/build fuzz/corpus/receive .ci
printf 'int f(void);\n' >src/a.c
printf '#pragma once\n' >src/a.h
printf '#define V "@V@"\n' >src/v.h.in
printf 'int g();\n' >src/b.cpp
printf '#pragma once\n' >src/b.hpp
printf 'project(x)\n' >CMakeLists.txt
printf 'set(x 1)\n' >src/x.cmake
printf '@PACKAGE_INIT@\n' >src/Config.cmake.in
printf '#!/bin/sh\necho hi\n' >src/s.sh
printf '#!/usr/bin/env bash\nset -e\n' >.ci/run
printf '#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n"""Doc."""\n' >src/p.py
printf '"""Doc."""\n' >src/q.py
: >src/__init__.py
printf '#!/bin/sh\n' >fuzz/corpus/receive/seed
printf 'Apache License\n' >LICENSE
printf '{"a": 1}\n' >data.json
printf '# Notes\n' >notes.md
printf 'int generated;\n' >sub/build/gen.c
printf 'plain text\n' >README
chmod 755 src/s.sh .ci/run src/p.py
cp -a . "$tree.before"
trap 'rm -rf "$tree" "$tree.before"' EXIT

status=0; "$spdx" --check "$tree" >/dev/null || status=$?
[ "$status" = 77 ] || fail "--check on a tree without identifiers exits $status, not 77"

"$spdx" "$tree" >/dev/null
# file, line the identifier must be on, the line itself
while read -r file at line; do
  [ "$(sed -n "${at}p" "$file")" = "$line" ] || fail "$file line $at is '$(sed -n "${at}p" "$file")', not '$line'"
  [ "$(tail -n +"$((at + 1))" "$file")" = "$(tail -n +"$at" "$tree.before/$file")" ] || fail "$file: text after the identifier changed"
  [ "$(head -n "$((at - 1))" "$file")" = "$(head -n "$((at - 1))" "$tree.before/$file")" ] || fail "$file: text before the identifier changed"
done <<EOF2
src/a.c 1 /* $id */
src/a.h 1 /* $id */
src/v.h.in 1 /* $id */
src/b.cpp 1 // $id
src/b.hpp 1 // $id
CMakeLists.txt 1 # $id
src/x.cmake 1 # $id
src/Config.cmake.in 1 # $id
src/s.sh 2 # $id
.ci/run 2 # $id
src/p.py 3 # $id
src/q.py 1 # $id
src/__init__.py 1 # $id
EOF2
for file in fuzz/corpus/receive/seed LICENSE data.json notes.md sub/build/gen.c README; do
  cmp -s "$file" "$tree.before/$file" || fail "$file was changed"
done
for file in src/s.sh .ci/run src/p.py; do
  [ -x "$file" ] || fail "$file lost its executable mode"
done

cp -a . "$tree.once"
trap 'rm -rf "$tree" "$tree.before" "$tree.once"' EXIT
"$spdx" "$tree" >/dev/null
diff -r "$tree.once" "$tree" >/dev/null || fail "a second run changed the tree"
"$spdx" --check "$tree" >/dev/null || fail "--check fails on the tree the script has just marked"

sed -i 1d src/b.cpp
status=0; out=$("$spdx" --check "$tree" 2>&1) || status=$?
[ "$status" = 1 ] || fail "--check with one file lacking the identifier exits $status, not 1"
grep -q 'src/b.cpp' <<<"$out" || fail "--check does not name the file that lacks the identifier"
echo "spdx_test: all checks passed"
