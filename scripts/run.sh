#!/usr/bin/env bash
# Builds ZORVAN/2 and starts the station in the current directory.
#   scripts/run.sh           the headless station zorvand
#   scripts/run.sh --window  the window program zorvan (needs a desktop)
#   scripts/run.sh --term    the headless station in the background and the
#                            terminal zorvan-term attached to it
# The station reads ZORVAN2.CFG and ZORVAN2.PORTS from the directory it is
# started in (see README.md).
#
# With a ZORVAN2.PORTS of your own the station opens your TNC. Without one,
# it is started on a simulated radio channel (tools/channel_sim) beside a
# second, unattended demo station, so that there is somebody to connect to:
# the ZORVAN2.PORTS written here for that carries a marker line and is
# rewritten on every such start; replace it with your own to use a real TNC.
set -euo pipefail
here="$(pwd)"
cd "$(dirname "$0")/.."
repo="$(pwd)"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zorvand zorvan-channel-sim >/dev/null
program=build/zorvand
term=""
case "${1:-}" in
--window)
    cmake --build build -j "$(nproc)" --target zorvan >/dev/null
    program=build/src/shell/window/zorvan
    ;;
--term)
    cmake --build build -j "$(nproc)" --target zorvan-term >/dev/null
    term="$repo/build/tools/zorvan-term"
    ;;
esac
program="$repo/$program"

# With --term the station runs in the background, its messages in a file,
# and the terminal has the screen; leaving the terminal stops the station.
# Beside the demo the station runs in the foreground of this script, so that
# the channel and the demo station are stopped after it, however it stops.
demo_running=""
run_station() {
    if [ -z "$term" ]; then
        [ -z "$demo_running" ] && exec "$program"
        local status=0
        "$program" || status=$?
        exit $status
    fi
    "$program" 2>"$here/zorvand.log" &
    local station=$!
    local socket="${XDG_RUNTIME_DIR:-/tmp/zorvan-$(id -u)}/ZORVAN"
    for _ in $(seq 50); do
        [ -S "$socket" ] && break
        sleep 0.1
    done
    local status=0
    "$term" || status=$?
    kill -TERM "$station" 2>/dev/null || true
    wait "$station" 2>/dev/null || true
    exit $status
}
cd "$here"

marker="# Written by scripts/run.sh: every COM port is the channel simulator's demo end."
if [ -f ZORVAN2.PORTS ] && ! grep -qxF "$marker" ZORVAN2.PORTS; then
    run_station
fi

# --- Demo: the simulated channel and the demo station ------------------------
demo="$repo/build/demo"
demo_call="ZDEMO"
demo_text="Hello from the ZORVAN/2 demo station. Type //q to end the link."
mkdir -p "$demo/peer"
mkdir -p -m 700 "$demo/peer/run"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The channel and the demo station run in sessions of their own: Ctrl-C at
# the terminal stops only the user's station, which still has the channel
# to send its disconnects on and the demo station to answer them; cleanup
# stops the two after it.
# 9600 bit/s: fast enough to be pleasant, slow enough to watch the frames go.
coproc SIM { exec setsid "$repo/build/tools/zorvan-channel-sim" --pty station --pty demo \
    --link-dir "$demo/air" --bitrate 9600 --log 2>"$demo/channel.log"; }
pids+=("$SIM_PID")
while read -r word _ <&"${SIM[0]}"; do
    [ "$word" = READY ] && break
done

printf 'COM%d=%s\n' 1 "$demo/air/demo" 2 "$demo/air/demo" 3 "$demo/air/demo" 4 "$demo/air/demo" \
    >"$demo/peer/ZORVAN2.PORTS"
(cd "$demo/peer" && XDG_RUNTIME_DIR="$demo/peer/run" exec setsid "$repo/build/zorvand" 2>"$demo/peer/stderr.txt") &
pids+=("$!")
demo_running=1
for _ in $(seq 50); do
    [ -S "$demo/peer/run/ZORVAN" ] && break
    sleep 0.1
done
# The demo station's callsign and its connect text, typed as a client would;
# unattended mode 2 also lets the caller end the link with //q.
printf '\033I %s\r\033U 2 %s\r' "$demo_call" "$demo_text" |
    socat -t 1 - "UNIX-CONNECT:$demo/peer/run/ZORVAN" >/dev/null

{
    echo "$marker"
    printf 'COM%d=%s\n' 1 "$demo/air/station" 2 "$demo/air/station" 3 "$demo/air/station" 4 "$demo/air/station"
} >ZORVAN2.PORTS

socket="${XDG_RUNTIME_DIR:-/tmp/zorvan-$(id -u)}/ZORVAN"
if [ -n "$term" ]; then
    cat <<EOF

Your station runs on a simulated radio channel (9600 bit/s) beside the demo
station $demo_call; its messages go to zorvand.log. In zorvan-term:

    :c $demo_call          connect on channel 1; the demo station greets you
    hello             any line is sent over the link
    :d                disconnect (or type //q)
    F12               help         :quit   leave (the station stops too)

EOF
    sleep 2
    run_station
fi
cat <<EOF

No ZORVAN2.PORTS of your own here, so your station runs on a simulated radio
channel (9600 bit/s) beside the demo station $demo_call (its files: $demo).

Attach a client in another terminal:

    socat - UNIX-CONNECT:$socket

Then, with Esc the Escape key and each line ended with Enter:

    Esc I N0CALL      your own callsign (any will do on the simulator)
    Esc S 1           work on channel 1
    Esc C $demo_call       connect; the demo station greets you
    hello             any line is sent over the link
    Esc D             disconnect (or type //q)

Stop with Ctrl-C. To use your own TNC, put your own ZORVAN2.PORTS here
(for instance COM1=/dev/ttyUSB0) and start again.

EOF
run_station
