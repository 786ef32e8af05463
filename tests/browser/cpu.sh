#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tool's CPU with a 1 kHz status stream: `status --watch --rate 1000` against the dashboard at
# 1000 Hz with one page's live connection open (curl reads it, so the browser's own work is not
# counted). Each is measured over the same window after its start, from /proc/PID/stat; the
# figures go to docs/performance.md. Usage: tests/browser/cpu.sh [TOOL] [SECONDS]
set -euo pipefail
tool=${1:-build/default/cli/zugripper}
seconds=${2:-20}
hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# CPU share of one core of PID over the window, after a second to settle.
measure() {
    sleep 1
    local a b
    a=$(ticks "$1")
    sleep "$seconds"
    b=$(ticks "$1")
    awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", (b - a) * 100 / hz / s }'
}

"$tool" status --watch --rate 1000 --duration $(((seconds + 3) * 1000)) > /dev/null 2>&1 &
watch=$!
watching=$(measure $watch)
kill -INT $watch 2>/dev/null; wait $watch 2>/dev/null || true

out=$(mktemp)
"$tool" dashboard --rate 1000 > "$out" 2>/dev/null &
dash=$!
for _ in $(seq 100); do grep -q '^dashboard: ' "$out" && break; sleep 0.1; done
url=$(sed -n 's/^dashboard: //p' "$out")
curl -sN "${url%%/\?token=*}/api/events?token=${url##*token=}" > /dev/null &
page=$!
serving=$(measure $dash)
kill $page; kill -INT $dash; wait $dash 2>/dev/null || true
rm -f "$out"
echo "status --watch --rate 1000: $watching % of one core"
echo "dashboard --rate 1000, one page: $serving % of one core"
awk -v a="$watching" -v b="$serving" 'BEGIN { printf "beyond status --watch: %.2f %% of one core\n", b - a }'
