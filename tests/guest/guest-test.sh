#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The real-bus checks, run inside the test guest as root (see run-guest.sh): the host's root is
# read-only at /, /tmp is the guest's own. A virtual CAN FD interface, the virtual gripper serving
# on it, candump recording everything, and the tool, the C API, the Python binding and the
# SocketCAN example against it. One "ok -" or "not ok -" line per check; exits 1 when any failed.
#
# Environment: ZU_BUILD (build tree), ZU_SOURCE (source tree), ZU_RESULTS (results share),
# ZU_GUEST_ONLY (optional: see check below).
set -u
: "${ZU_BUILD:?}" "${ZU_SOURCE:?}" "${ZU_RESULTS:?}"

PY=/usr/bin/python3
TOOL=$ZU_BUILD/cli/zugripper
CHECKS="$PY $ZU_SOURCE/tests/guest/checks.py"
export ZU_WORK=/tmp/zu-work
W=$ZU_WORK
mkdir -p "$W"
export PYTHONPATH=$ZU_SOURCE/python PYTHONDONTWRITEBYTECODE=1
export ZUGRIPPER_LIB=$ZU_BUILD/libZuGripperLib.so
export ZUGRIPPER_SOCKETCAN_LIB=$ZU_BUILD/transport/socketcan/libzugripper_socketcan.so
FIRMWARE="ZuGripper FW 3.2.1 virtual"
# TCG runs everything some ten times slower than the host: timeouts leave room for that.
T=1000

passed=0
failed=0
ok() { echo "ok - $1"; passed=$((passed + 1)); }
notok() {
    echo "not ok - $1"
    shift
    printf '%s\n' "$@" | tail -n 20 | sed 's/^/    /'
    failed=$((failed + 1))
}
# check NAME COMMAND...: passes when the command exits 0. ZU_GUEST_ONLY (an extended regular
# expression) runs only the checks whose names match it, for work on one of them.
check() {
    local name=$1 out
    shift
    if [ -n "${ZU_GUEST_ONLY:-}" ] && ! grep -qE "$ZU_GUEST_ONLY" <<< "$name"; then return 0; fi
    # No check reads the console: a question asked there would hold the whole run.
    if out=$("$@" 2>&1 < /dev/null); then ok "$name"; echo "$out" | tail -n 2 | sed 's/^/    /'; else notok "$name" "$out"; fi
}
figure() { echo "$1=$2" >> "$ZU_RESULTS/figures"; echo "figure: $1 = $2"; }
now() { date +%s.%N; }
# Waits up to 60 s for a command to succeed: what a check waits for (a program ready, a tool at
# work) comes when the guest gets to it, and under TCG on a busy host that can take seconds.
await() {
    for _ in $(seq 1200); do "$@" && return 0; sleep 0.05; done
    return 1
}
elapsed_ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

make_vcan() {
    ip link add "$1" type vcan && ip link set "$1" mtu 72 && ip link set "$1" up
}

serve_pid=
serves=0
start_serve() {  # IFACE [serve options...]: sets serve_pid, and serve_log to the stem of its output
    local iface=$1
    shift
    serves=$((serves + 1))
    serve_log=$W/serve-$serves-$iface
    "$TOOL" serve --can "$iface" "$@" > "$serve_log.out" 2> "$serve_log.err" &
    serve_pid=$!
    await said_or_gone "$serve_log.err" "$serve_pid" serving && grep -q "serving" "$serve_log.err" && return 0
    cat "$serve_log.err"
    return 1
}
said_or_gone() { grep -q "$3" "$1" || ! kill -0 "$2" 2>/dev/null; }  # FILE PID TEXT
stop_serve() {
    kill -TERM "$serve_pid" 2>/dev/null
    wait "$serve_pid"
}

# ---- The bus ---------------------------------------------------------------------------------
make_vcan vcan0 || { echo "cannot make vcan0"; exit 1; }
candump -L vcan0 > "$W/candump.log" 2> "$W/candump.err" &
candump_pid=$!
sleep 0.3
start_serve vcan0 --device 6 --sim-faults late=1,late-ticks=300 || { echo "serve of device 6 did not start"; exit 1; }
late_pid=$serve_pid
start_serve vcan0 --sim-save-log "$W/served-log.bin" --sim-save-image "$W/served-image.bin" ||
    { echo "serve did not start"; exit 1; }
main_log=$serve_log

# ---- info, many times --------------------------------------------------------------------------
bad=0
detail=
for k in $(seq 30); do
    out=$("$TOOL" --can vcan0 --timeout $T info 2>&1)
    rc=$?
    if [ $rc != 0 ] || ! grep -qxF "firmware: $FIRMWARE" <<< "$out"; then
        bad=$((bad + 1))
        detail="run $k: exit $rc: $(grep -E 'firmware|zugripper' <<< "$out" | head -n 2)"
    fi
done
if [ $bad = 0 ]; then ok "info 30 times, always the whole firmware text"; else notok "info 30 times, always the whole firmware text" "$bad of 30 runs wrong; last: $detail"; fi

# ---- motion chains ---------------------------------------------------------------------------
motion() {
    "$TOOL" --can vcan0 --timeout $T --json enable + home --wait + move 8000 --wait + move 2000 --wait + status > "$W/motion.json" || return 1
    $PY - "$W/motion.json" <<'EOF'
import json, sys
records = [json.loads(l) for l in open(sys.argv[1])]
assert all(r["ok"] for r in records), records
s = records[-1]["status"]
assert s["position"] == 2000 and "homed" in s["flags"] and "target-reached" in s["flags"], s
print(f"{len(records)} results, ends at {s['position']}, flags {s['flags']}")
EOF
}
check "motion chain: enable + home + move 8000 + move 2000 + status" motion

# ---- the device's periodic status stream ---------------------------------------------------------
watch() {
    "$TOOL" --can vcan0 --timeout $T --json status --watch --rate 50 --count 5 > "$W/watch.json" || return 1
    # Quiet again for the checks that follow.
    "$TOOL" --can vcan0 --timeout $T set-rate --update 0 > /dev/null || return 1
    $PY - "$W/watch.json" <<'EOF'
import json, sys
records = [json.loads(l) for l in open(sys.argv[1])]
times = [r["t"] for r in records if "status" in r]
assert all(r["ok"] for r in records) and len(times) == 5, records
assert times == sorted(times), times
print(f"5 status frames in {times[-1] - times[0]:.3f} s")
EOF
}
check "the device's periodic status stream at the rate set (status --watch --rate 50)" watch

# ---- the dashboard's server over the real bus, with a command-line HTTP client -------------------
dashboard() {
    local out=$W/dashboard.out url base token a b started
    started=$(now)
    # Built only where cpp-httplib was found: the check says so rather than pass for nothing.
    "$TOOL" dashboard -h > /dev/null 2>&1 || { echo "this build has no dashboard"; return 1; }
    # The page's side is this machine's own loopback, which the guest brings up for it.
    ip link set lo up
    "$TOOL" --can vcan0 --timeout $T dashboard --rate 200 --listen 127.0.0.1:0 > "$out" 2> "$W/dashboard.err" &
    local pid=$!
    await said_or_gone "$out" $pid '^dashboard: ' && grep -q '^dashboard: ' "$out" || { cat "$W/dashboard.err"; kill $pid; return 1; }
    url=$(sed -n 's/^dashboard: //p' "$out")
    base=${url%%/\?token=*}
    token=${url##*token=}
    # The live connection, open for the whole check: it makes this client the page in control.
    curl -sN --max-time 60 "$base/api/events?token=$token" > "$W/dashboard.events" &
    local events=$!
    await grep -q '"page":"p1"' "$W/dashboard.events" || { kill $pid $events; return 1; }
    post() {  # WORDS-JSON [PATH]: the answer's body
        curl -s --max-time 30 -H "X-Zu-Token: $token" -H "X-Zu-Page: p1" -H 'Content-Type: application/json' \
            -d "$1" "$base${2:-/api/command}"
    }
    position() { post '{"words":["status"]}' | $PY -c 'import json,sys; r=json.load(sys.stdin); print(r["records"][0]["status"]["position"], r["records"][0]["status"]["state"])'; }
    local status=0
    {
        post '{"words":["enable"]}' | grep -q '"ok":true' &&
        post '{"words":["move","8000","--speed","20000"]}' | grep -q '"ok":true' &&
        for _ in $(seq 400); do [ "$(position)" = "8000 idle" ] && break; sleep 0.05; done &&
        [ "$(position)" = "8000 idle" ] &&
        post '{"words":["move","1000","--speed","1500"]}' | grep -q '"ok":true' &&
        sleep 0.5 &&
        post '' /api/stop | grep -q '"ok":true' &&
        sleep 0.3 && a=$(position) && sleep 0.5 && b=$(position) &&
        [ "$a" = "$b" ] && $PY -c 'import sys; p, s = sys.argv[1].split(); assert 1000 < int(p) < 8000 and s != "moving", sys.argv[1]' "$a" &&
        echo "stopped at ${a% *} on the way from 8000 to 1000" &&
        # On a real interface a change of how the device is reached waits for the page's yes.
        [ "$(curl -s -o "$W/dashboard.confirm" -w '%{http_code}' -H "X-Zu-Token: $token" -H "X-Zu-Page: p1" \
                -d '{"words":["set-rate","--rs485","115200"]}' "$base/api/command")" = 409 ] &&
        grep -q '"confirm":\[' "$W/dashboard.confirm" && echo "set-rate --rs485 waits for confirmation"
    } || status=1
    # The stream at the rate set: the server counts the frames of the last second.
    $PY - "$W/dashboard.events" <<'EOF2' || status=1
import json, sys
rates = [json.loads(l[6:])["measured_hz"] for l in open(sys.argv[1]) if l.startswith("data: ") and '"measured_hz"' in l]
assert rates, "no status reached the client"
steady = sorted(rates[len(rates) // 2:])
median = steady[len(steady) // 2]
assert 170 <= median <= 230, f"status at {median} frames a second, not 200"
print(f"status at {median} frames a second (200 set), {len(rates)} batches")
EOF2
    kill -INT $pid
    wait $pid
    kill $events 2>/dev/null
    # Put back as it was: no stream left behind for the checks that follow.
    "$TOOL" --can vcan0 --timeout $T set-rate --update 0 > /dev/null || status=1
    echo "the check took $(elapsed_ms "$started" "$(now)") ms"
    return $status
}
check "zugripper dashboard over vcan0: status at the rate set, a move and Stop (curl)" dashboard

# ---- upgrade of every tail length ---------------------------------------------------------------
upgrades() {
    local images args=() i
    mkdir -p "$W/images"
    # The device agrees 48-byte chunks; a chunk frame of 44 data bytes is the longest valid one.
    images=$($CHECKS make-images "$W/images" 44) || return 1
    for i in $images; do args+=(upgrade "$i" +); done
    unset 'args[${#args[@]}-1]'
    "$TOOL" --can vcan0 --timeout $T --json --quiet --yes "${args[@]}" > "$W/upgrades.json" || { tail -n 3 "$W/upgrades.json"; return 1; }
    # shellcheck disable=SC2086
    $CHECKS check-upgrades "$W/upgrades.json" $images || return 1
    last=${images##* }
    cp "$last" "$W/last-image.bin"
}
check "upgrade with the default settings, every tail length, accepted with the right CRC" upgrades

# ---- --trace against candump ---------------------------------------------------------------------
# A candump of its own over the tool's run, with frames of other kinds from the reply identifier
# mixed in: a classic frame, CAN FD frames with the error-state flag and without bit-rate switch.
lines() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
dumped_whole_trace() { [ "$(lines "$W/interval.log")" -ge "$(lines "$W/trace.log")" ]; }
trace_check() {
    rm -f "$W/trace.log" "$W/interval.log"
    candump -L vcan0 > "$W/interval.log" 2>/dev/null &
    local cd=$!
    sleep 0.3
    # Injected once the tool's first frames are on the bus; its slow move (4 s) outlasts the three
    # cansends, each a program of its own and slow to start under TCG.
    (await test -s "$W/trace.log"; cansend vcan0 105#0102; cansend vcan0 '105##30203'; cansend vcan0 '105##00304') &
    local inject=$!
    "$TOOL" --can vcan0 --timeout $T --trace "$W/trace.log" info + enable + move 9000 --speed 1000 --wait + status > /dev/null
    local rc=$?
    wait $inject
    # candump writes what it has read so far: it stops once it holds as many frames as the trace.
    await dumped_whole_trace
    sleep 0.3
    kill -INT $cd
    wait $cd
    [ $rc = 0 ] || { echo "the tool failed ($rc)"; return 1; }
    $CHECKS compare-trace "$W/trace.log" "$W/interval.log"
}
check "--trace equals candump's log of the same interval, frame for frame" trace_check

# ---- other nodes flooding the bus ----------------------------------------------------------------
# Four generators of 5000 frames a second each: together about what a CAN FD bus carries at its
# highest frame rate, and some hundred other frames between any request and its reply (without a
# receive filter, 255 of them age the waiting command out).
flood() {
    local pids=() k rc=0
    cangen vcan0 -g 0.2 -f -b -I 7E0 -L r -i > /dev/null 2>&1 & pids+=($!)    # CAN FD
    cangen vcan0 -g 0.2 -I 7E1 -i > /dev/null 2>&1 & pids+=($!)              # classic
    cangen vcan0 -g 0.2 -m -I 7E2 -i > /dev/null 2>&1 & pids+=($!)           # mixed kinds
    cangen vcan0 -g 0.2 -e -I r -f -i > /dev/null 2>&1 & pids+=($!)          # 29-bit, random identifiers
    sleep 0.5
    local t0
    t0=$(now)
    for k in 1 2 3; do
        "$TOOL" --can vcan0 --timeout 3000 enable + status + move $((3000 + k * 1000)) --wait + status + info > "$W/flood-$k.out" 2>&1 ||
            { rc=1; tail -n 3 "$W/flood-$k.out"; }
    done
    # Device 6 answers 300 ms late: some thousand other frames pass before each reply.
    "$TOOL" --can vcan0 --device 6 --timeout 3000 status + enable + status > "$W/flood-late.out" 2>&1 ||
        { rc=1; tail -n 3 "$W/flood-late.out"; }
    flood_seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a + 0.5 }')
    kill "${pids[@]}"
    wait "${pids[@]}" 2>/dev/null
    [ $rc = 0 ] && echo "3 command chains succeeded under four floods"
    figure flood_frames_per_second "$(awk -v n="$(grep -c ' 7E[012]#\| 7E[012]##\|[0-9A-F]\{8\}##' "$W/candump.log")" -v s="$flood_seconds" 'BEGIN { printf "%d", n / s }')"
    return $rc
}
check "commands succeed while cangen floods the bus (CAN FD, classic, mixed, 29-bit)" flood

kill -TERM $late_pid
wait $late_pid

# ---- the end of the first serve: log and image byte for byte -------------------------------------
# The dump comes last, so that the log the device holds when it stops is the one dumped.
"$TOOL" --can vcan0 --timeout $T --json log dump "$W/dumped-log.bin" > "$W/logdump.json" 2>&1
dump_rc=$?
stop_serve
serve_rc=$?
if [ $dump_rc = 0 ] && [ $serve_rc = 0 ] && cmp "$W/dumped-log.bin" "$W/served-log.bin" >/dev/null 2>&1; then
    ok "log dump byte for byte ($(stat -c %s "$W/dumped-log.bin") bytes)"
else
    notok "log dump byte for byte" "dump exit $dump_rc, serve exit $serve_rc" "$(cat "$W/logdump.json")" \
        "$(cmp "$W/dumped-log.bin" "$W/served-log.bin" 2>&1)"
fi
if [ -s "$W/last-image.bin" ] && cmp "$W/last-image.bin" "$W/served-image.bin" >/dev/null 2>&1; then
    ok "the device stored the last image byte for byte"
else
    notok "the device stored the last image byte for byte" "$(cmp "$W/last-image.bin" "$W/served-image.bin" 2>&1)"
fi
if grep -qx 'stopped by: SIGTERM' "$main_log.out"; then ok "serve ends cleanly on SIGTERM"
else notok "serve ends cleanly on SIGTERM" "$(cat "$main_log.out" "$main_log.err")"; fi

# ---- a reply from the 29-bit identifier 0x00000105 -------------------------------------------------
reply29() {
    rm -f "$W/fake29.ready"
    $CHECKS fake29 vcan0 4 > "$W/fake29.out" 2>&1 &
    local fake=$!
    await test -f "$W/fake29.ready" || { kill $fake; wait $fake; echo "the 29-bit device did not start"; cat "$W/fake29.out"; return 1; }
    "$TOOL" --can vcan0 --timeout 300 status > "$W/reply29.out" 2>&1
    local rc=$?
    "$TOOL" --can vcan0 --timeout 300 info >> "$W/reply29.out" 2>&1
    local rc2=$?
    wait $fake
    local fake_rc=$?
    cat "$W/fake29.out"
    [ $fake_rc = 0 ] || return 1
    [ $rc = 10 ] && [ $rc2 = 10 ] || { echo "status exit $rc, info exit $rc2 (10: no reply)"; cat "$W/reply29.out"; return 1; }
    echo "status and info: no reply from device 5 (exit 10)"
}
check "a well-formed reply from the 29-bit identifier 0x00000105 is never taken as device 5's" reply29

# ---- error frames ------------------------------------------------------------------------------
errors() {
    # Nothing answers now: the command waits its whole timeout, and the error frame comes meanwhile.
    rm -f "$W/errors.log"
    "$TOOL" --can vcan0 --timeout 6000 --trace "$W/errors.log" status > "$W/errors.out" 2>&1 &
    local tool=$!
    await test -s "$W/errors.log"  # its request is out: it waits
    $CHECKS error-frame vcan0 bus-off 0
    wait $tool
    local rc=$?
    cat "$W/errors.out"
    [ $rc != 0 ] && grep -q "vcan0 reported bus-off" "$W/errors.out"
}
check "an error frame (bus-off) during a wait is reported, naming the interface" errors

# ---- the second serve: transmit queue, examples, bindings, round trip ------------------------------
start_serve vcan0 || { echo "serve did not start again"; exit 1; }

check "examples/socketcan.cpp against the virtual gripper" "$ZU_BUILD/examples/zugripper_example_socketcan" vcan0 5
check "the Python binding over python-can's socketcan interface" $CHECKS python-binding vcan0
check "the Python binding: threads and Ctrl-C over both socketcan transports" $CHECKS python-threads-and-interrupts vcan0

# A transmit queue that holds every frame until told (the plug discipline): the request meets a
# full queue, and the command succeeds once it drains.
queue_full() {
    tc qdisc add dev vcan0 root plug limit 2000 || return 1
    cangen vcan0 -g 0 -f -I 7E0 -L 8 -n 200 -i > /dev/null 2>&1
    rm -f "$W/capi.ready"
    $CHECKS capi-queue vcan0 "$W/capi.ready" > "$W/capi.out" 2>&1 &
    local capi=$!
    await test -f "$W/capi.ready" || { kill $capi; wait $capi; echo "the C API program did not start"; cat "$W/capi.out"; return 1; }
    "$TOOL" --can vcan0 --timeout 5000 status > "$W/queue-tool.out" 2>&1 &
    local tool=$!
    sleep 0.8
    tc qdisc change dev vcan0 root plug release_indefinite
    wait $tool
    local rc=$?
    wait $capi
    local capi_rc=$?
    tc qdisc del dev vcan0 root
    cat "$W/capi.out"
    [ $rc = 0 ] || { echo "the tool: exit $rc"; cat "$W/queue-tool.out"; return 1; }
    [ $capi_rc = 0 ]
}
check "a command succeeds once a full transmit queue drains (tool and C API)" queue_full

queue_stuck() {
    tc qdisc add dev vcan0 root plug limit 2000 || return 1
    cangen vcan0 -g 0 -f -I 7E0 -L 8 -n 200 -i > /dev/null 2>&1
    "$TOOL" --can vcan0 --timeout 300 status > "$W/stuck.out" 2>&1
    local rc=$?
    tc qdisc del dev vcan0 root
    cat "$W/stuck.out"
    [ $rc = 14 ] && grep -q "No buffer space available; nothing acknowledges frames: power, termination, bit rate?" "$W/stuck.out"
}
check "a queue that never drains fails the command with the errno and the hint" queue_stuck

# The device's own frames crowding a reply out: device 7 streams its status 1000 times a second
# (motion status frames, code 0xCF) and answers 400 ms late, so some 400 frames of its own come
# before the reply to a protection read (a wait gives up after 255). The refusal then says so,
# with their number.
crowded() {
    local main=$serve_pid rc
    start_serve vcan0 --device 7 --status-rate 1000 --sim-faults late=1,late-ticks=400 || return 1
    "$TOOL" --can vcan0 --device 7 --timeout 3000 protection get > "$W/crowded.out" 2>&1
    rc=$?
    stop_serve
    serve_pid=$main
    cat "$W/crowded.out"
    [ $rc = 11 ] && grep -q "other frames of device 7 arrived while the reply was awaited: a wait gives up after 255, so the reply was crowded out" "$W/crowded.out"
}
check "a reply crowded out by the device's own frames is reported as such, with their number" crowded

# set-id over the bus: the device answers from its new identifier, which the tool's receive filter
# admits, and the server's own filter moves along, so the next command of the run reaches it.
set_id() {
    local main=$serve_pid rc
    start_serve vcan0 --device 8 || return 1
    "$TOOL" --can vcan0 --device 8 --timeout $T --json --yes set-id 9 + enable + status > "$W/setid.json" 2>&1
    rc=$?
    stop_serve
    serve_pid=$main
    tail -n 1 "$W/setid.json" | cut -c 1-120
    [ $rc = 0 ] && [ "$(grep -c '"ok":true' "$W/setid.json")" = 3 ] && tail -n 1 "$W/setid.json" | grep -q '"device":9'
}
check "set-id over the bus: the reply from the new identifier is taken, later commands reach it" set_id

# ---- round trip: the library over the shared transport, and python-can alone --------------------
roundtrip() {
    local lib py
    lib=$("$ZU_BUILD/tests/guest/zugripper_guest_roundtrip" vcan0 5 300) || return 1
    py=$($CHECKS pycan-roundtrip vcan0 300) || return 1
    figure roundtrip_library_us "$lib"
    figure roundtrip_pythoncan_us "$py"
    figure roundtrip_ratio "$(awk -v a="$py" -v b="$lib" 'BEGIN { printf "%.2f", a / b }')"
}
check "round trip of one command measured" roundtrip

# ---- commissioning: scan, slow replies beside a status stream, completion -----------------------
# scan sends its requests to every identifier at once over the kernel's stack (a transmit queue
# that fills is waited out) and takes the answers as they come: devices 5 and 12 here.
scan_check() {
    local main=$serve_pid rc t0 seconds
    start_serve vcan0 --device 12 || return 1
    t0=$(now)
    "$TOOL" --can vcan0 --timeout $T --json scan --probe-timeout 1000 > "$W/scan.json" 2> "$W/scan.err"
    rc=$?
    seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
    stop_serve
    serve_pid=$main
    [ $rc = 0 ] || { echo "scan: exit $rc"; cat "$W/scan.json" "$W/scan.err"; return 1; }
    figure scan_seconds "$seconds"
    $PY - "$W/scan.json" "$seconds" <<'EOF'
import json, sys
v = json.loads(open(sys.argv[1]).read().splitlines()[-1])
ids = [d["device"] for d in v["devices"]]
assert ids == [5, 12], v
assert all(d["firmware"] == "ZuGripper FW 3.2.1 virtual" and d["serial_code"].startswith("ZG-") for d in v["devices"]), v
print(f"found {ids} with firmware and serial code in {sys.argv[2]} s (one probe timeout of 1 s, not 255)")
EOF
}
check "scan: requests to every identifier at once, the devices that answer with their figures" scan_check

# Device 13 streams its status 1000 times a second and answers the upgrade start 600 ms late:
# without a pause some 600 of its frames would come before the reply (a wait gives up after 255).
# The tool reads the rate off the stream, pauses it for the upgrade and puts it back.
stream_check() {
    local main=$serve_pid rc rates
    start_serve vcan0 --device 13 --status-rate 1000 --sim-faults late=1,late-ticks=600,code=0xF1 || return 1
    head -c 700 /dev/urandom > "$W/stream-image.bin"
    "$TOOL" --can vcan0 --device 13 --timeout $T --yes --trace "$W/stream.log" upgrade "$W/stream-image.bin" \
        > "$W/stream.out" 2> "$W/stream.err"
    rc=$?
    stop_serve
    serve_pid=$main
    [ $rc = 0 ] || { echo "upgrade: exit $rc"; cat "$W/stream.out" "$W/stream.err"; return 1; }
    # The rate requests of the run: the pause, then the rate seen on the bus put back.
    rates=$(grep -o ' 00D##[0-9A-F]EE[0-9A-F]\{4\}' "$W/stream.log" | cut -c 10-13 | tr '\n' ' ')
    grep 'paused\|set back' "$W/stream.err"
    [ "$rates" = "0000 E803 " ] || { echo "update rate requests: $rates (expected 0 then 1000)"; cat "$W/stream.err"; return 1; }
    grep -q "verdict: accepted" "$W/stream.out"
}
check "a slow upgrade start beside the device's 1 kHz status stream: paused, accepted, the rate put back" stream_check

completion_check() {
    local words
    words=$("$TOOL" __complete --can '') || return 1
    echo "--can offers: $(tr '\n' ' ' <<< "$words")"
    grep -qx vcan0 <<< "$words"
}
check "completion of --can offers the CAN interfaces the kernel has" completion_check

# ---- the transport's own tests on the real stack -----------------------------------------------
check "SocketCAN transport tests on vcan (gtest)" env ZU_TEST_CAN_IFACE=vcan9 "$ZU_BUILD/transport/socketcan/zugripper_socketcan_port_test"
# The same under ThreadSanitizer, when the tsan preset was built beside this one (CI builds it).
tsan_test=$ZU_BUILD/../tsan/transport/socketcan/zugripper_socketcan_port_test
if [ -x "$tsan_test" ]; then
    check "SocketCAN transport tests on vcan under ThreadSanitizer" \
        env ZU_TEST_CAN_IFACE=vcan8 TSAN_OPTIONS=halt_on_error=1 "$tsan_test"
fi

stop_serve

# ---- an interface that goes away during a wait --------------------------------------------------
gone() {  # IFACE HOW(down|delete)
    local iface=$1 how=$2 pid rc t0 t1 ms
    make_vcan "$iface" || return 1
    "$TOOL" --can "$iface" --timeout 20000 info > "$W/gone-$iface.out" 2>&1 &
    pid=$!
    sleep 0.7
    # Timed from the moment the interface is gone, that is once ip has done its work (under TCG
    # starting ip alone can take a good part of a second).
    if [ "$how" = down ]; then ip link set "$iface" down; else ip link del "$iface"; fi
    t0=$(now)
    wait $pid
    rc=$?
    t1=$(now)
    ms=$(elapsed_ms "$t0" "$t1")
    cat "$W/gone-$iface.out"
    [ "$how" = down ] && ip link del "$iface"
    echo "exit $rc, $ms ms after the interface was ${how/delete/deleted}"
    [ $rc != 0 ] && [ "$ms" -lt 1000 ] && grep -q "$iface" "$W/gone-$iface.out"
}
check "an interface deleted during a 20-second wait is reported within a second, naming it" gone vcan1 delete
check "an interface set down during a 20-second wait is reported within a second, naming it" gone vcan2 down

serve_gone() {
    make_vcan vcan3 || return 1
    start_serve vcan3 || return 1
    local t0 rc ms
    ip link del vcan3
    t0=$(now)
    wait "$serve_pid"
    rc=$?
    ms=$(elapsed_ms "$t0" "$(now)")
    cat "$serve_log.err"
    echo "serve: exit $rc, $ms ms after the interface was deleted"
    [ $rc = 4 ] && [ "$ms" -lt 1000 ] && grep -q "vcan3 disappeared\|vcan3 went down" "$serve_log.err"
}
check "serve says so when its interface goes away" serve_gone

# ---- everything on the bus ---------------------------------------------------------------------
kill -INT $candump_pid
wait $candump_pid
check "every frame of the device and the tool on the bus has a valid CAN FD length" $CHECKS valid-lengths "$W/candump.log" 005 105
figure candump_frames "$(wc -l < "$W/candump.log")"

# ---- the bus as zugripper decode and monitor show it ---------------------------------------------
decode_check() {
    "$TOOL" --json decode "$W/candump.log" --stats > "$W/decode.json" || return 1
    tail -n 1 "$W/decode.json" | $PY -c '
import json, sys
s = json.load(sys.stdin)["stats"]
print(s["frames"], "frames,", s["requests"], "requests,", s["round_trip"]["count"], "paired,", s["other_nodes"], "of other nodes,",
      s["unknown_codes"], "unknown codes")
sys.exit(0 if s["requests"] > 0 and s["round_trip"]["count"] > 0 and s["other_nodes"] > 0 else 1)'
}
check "decode reads candump's log of the whole run: requests paired with replies, other nodes apart" decode_check
monitor_check() {
    # Each cansend is a program of its own, slow to start under TCG: the window takes in a reply
    # however long the second one took.
    "$TOOL" --can vcan0 monitor --count 3 --duration 30000 --reply-window 30000 --stats > "$W/monitor.out" 2> "$W/monitor.err" &
    local m=$!
    # The frames go out once it listens, however long it takes to start.
    await said_or_gone "$W/monitor.err" $m listening
    grep -q "listening" "$W/monitor.err" || { kill $m; wait $m; echo "monitor did not start listening"; cat "$W/monitor.err"; return 1; }
    cansend vcan0 005##1C001 && cansend vcan0 105##1C001 && cansend vcan0 7E0#00
    wait $m || { cat "$W/monitor.err"; return 1; }
    grep -q "0xC0 motion-enable .*flag=1  (" "$W/monitor.out" && grep -q "other node" "$W/monitor.out" &&
        grep "requests 1, replies 1" "$W/monitor.out" || { cat "$W/monitor.out" "$W/monitor.err"; return 1; }
}
check "monitor decodes the frames on the bus and pairs the reply with its request" monitor_check
cp "$W/trace.log" "$W/interval.log" "$ZU_RESULTS/" 2>/dev/null

# ---- settings backup and restore, and a vanished interface named first ------------------------------
config_roundtrip() {
    make_vcan vcan7 || return 1
    start_serve vcan7 || return 1
    local rc=0
    {
        "$TOOL" --can vcan7 --timeout $T pid set position 400 10 1 + protection set 0x0105 + config dump "$W/settings.json" &&
            "$TOOL" --can vcan7 --timeout $T pid set position 100 10 1 + protection set 3 &&
            "$TOOL" --can vcan7 --timeout $T --json config diff "$W/settings.json" > "$W/diff-before.json" &&
            # Standard input is no terminal here: the restore is not confirmed and sends nothing.
            ! "$TOOL" --can vcan7 --timeout $T config restore "$W/settings.json" > "$W/restore-asked.out" 2>&1 &&
            "$TOOL" --can vcan7 --timeout $T --yes --json --trace "$W/restore.log" config restore "$W/settings.json" > "$W/restore.json" &&
            "$TOOL" --can vcan7 --timeout $T --json config diff "$W/settings.json" > "$W/diff-after.json"
    } || rc=1
    stop_serve
    ip link del vcan7
    [ $rc = 0 ] || { cat "$W"/restore-asked.out "$serve_log.err" 2>/dev/null; return 1; }
    $PY - "$W" <<'EOF'
import json, sys
w = sys.argv[1]
before = json.load(open(f"{w}/diff-before.json"))
restore = json.load(open(f"{w}/restore.json"))
after = json.load(open(f"{w}/diff-after.json"))
asked = open(f"{w}/restore-asked.out").read()
assert "add --yes to go ahead" in asked, asked
assert before["differences"] == 2, before
assert restore["written"] == ["position_gains", "protection"] and not restore["failed"], restore
assert after["differences"] == 0, after
writes = []
for line in open(f"{w}/restore.log"):
    ident, rest = line.split()[2].split("##")
    if ident == "005" and rest[1:3] in ("A4", "A9"):
        writes.append(rest[1:])
print(f"differences before: {before['differences']}, restored: {restore['written']}, after: {after['differences']}; writes: {writes}")
assert len(writes) == 2, writes
EOF
}
check "config dump, diff and restore over the kernel's CAN stack: asked first, only what differs written and read back" config_roundtrip

vanished_first() {
    make_vcan vcan8 || return 1
    candump -L vcan8 > "$W/vanished.log" 2>/dev/null &
    local dump=$! pid rc
    sleep 0.3
    "$TOOL" --can vcan8 --timeout 20000 status > "$W/vanished.out" 2>&1 &
    pid=$!
    # Deleted once the request is on the bus, so that the tool is waiting for the reply.
    await grep -q " 005##" "$W/vanished.log" || { kill $pid $dump; return 1; }
    ip link del vcan8
    wait $pid
    rc=$?
    wait $dump
    cat "$W/vanished.out"
    echo "exit $rc"
    # Which of the two the kernel reports first for a deleted interface varies.
    [ $rc != 0 ] && head -n 1 "$W/vanished.out" | grep -Eq "^zugripper: querying the motion status failed: vcan8 (disappeared|went down)" &&
        ! grep -q "is it powered" "$W/vanished.out"
}
check "status while its interface is deleted says first that the interface is gone" vanished_first

stopped_on_the_way() {
    make_vcan vcan9 || return 1
    start_serve vcan9 || return 1
    local mover moved= stopped=1
    if "$TOOL" --can vcan9 --timeout $T enable > /dev/null; then
        "$TOOL" --can vcan9 --timeout $T move 0 --speed 500 --wait > "$W/stopped.out" 2> "$W/stopped.err" &
        mover=$!
        # Stopped by another program once it is under way.
        await grep -q "moving" "$W/stopped.err" && "$TOOL" --can vcan9 --timeout $T stop > /dev/null && stopped=0
        wait "$mover"
        moved=$?
    fi
    stop_serve
    ip link del vcan9
    tail -n 2 "$W/stopped.err"
    echo "the move exited ${moved:-(not run)}"
    [ $stopped = 0 ] && [ "$moved" = 7 ] && grep -q "the motion of device 5 ended without reaching 0" "$W/stopped.err" &&
        [ ! -s "$W/stopped.out" ]
}
check "a move followed with --wait that another program stops on the way is no finished move (exit 7)" stopped_on_the_way

echo "$passed passed, $failed failed"
[ $failed = 0 ]
