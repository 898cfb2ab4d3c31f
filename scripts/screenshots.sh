#!/usr/bin/env bash
# Pictures of the window program as a desktop user sees it: zorvan runs on a
# private X server (Xvfb) under the openbox window manager, the dialogs are
# opened from the keyboard as a person would, and each window is captured
# with its frame and title bar:
#   main.png  rs232.png  about.png  initial.png  kiss-on.png
#   scripts/screenshots.sh [output directory]     (default build/screenshots)
# Needs Xvfb, openbox, xdotool, xprop and ImageMagick's import; the TNC is a
# pseudo-terminal made with socat, so no radio is needed. Exits non-zero when
# a window cannot be opened or closed as a user would, or when the window
# manager offers to resize or maximise one of these fixed-size windows.
set -euo pipefail
unset DISPLAY
out=""
[ -n "${1:-}" ] && out="$(realpath -m "$1")"
cd "$(dirname "$0")/.."
repo="$(pwd)"
[ -n "$out" ] || out="$repo/build/screenshots"

for tool in Xvfb xdpyinfo openbox xdotool xprop import socat; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is not installed" >&2; exit 2; }
done
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 6 --target zorvan >/dev/null
zorvan="$repo/build/src/shell/window/zorvan"

mkdir -p "$out"
work="$(mktemp -d)"
pids=()
cleanup() {
    status=$?
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for log in zorvan openbox; do
            [ -s "$work/$log.log" ] || continue
            echo "screenshots: $log said:" >&2
            cat "$work/$log.log" >&2
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, at a number nobody else is likely to pick.
for _ in $(seq 20); do
    n=$((RANDOM % 900 + 100))
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do
        xdpyinfo -display ":$n" >/dev/null 2>&1 && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$xvfb" 2>/dev/null && xdpyinfo -display ":$n" >/dev/null 2>&1; then
        pids+=("$xvfb")
        export DISPLAY=":$n"
        break
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
done
[ -n "${DISPLAY:-}" ] || { echo "screenshots: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done
sleep 0.3

# The TNC's line: one end of a pseudo-terminal pair, nobody on the other.
socat PTY,link="$work/tnc",raw,echo=0 PTY,link="$work/tnc-peer",raw,echo=0 &
pids+=("$!")
for _ in $(seq 100); do [ -e "$work/tnc" ] && break; sleep 0.05; done
mkdir -m 700 "$work/run"
printf 'COM1=%s\n' "$work/tnc" >"$work/ZORVAN2.PORTS"

# No ZORVAN2.CFG: the first start asks for the port with the RS232 dialog.
(cd "$work" && XDG_RUNTIME_DIR="$work/run" exec "$zorvan" >"$work/zorvan.log" 2>&1) &
pids+=("$!")

# The id of the visible window titled $1, once it is mapped and settled.
window() {
    local id=""
    for _ in $(seq 200); do
        id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)"
        [ -n "$id" ] && break
        sleep 0.05
    done
    if [ -z "$id" ]; then
        echo "screenshots: no window \"$1\" on $DISPLAY; there are:" >&2
        xdotool search --name . getwindowname %@ >&2 || true
        kill -0 "${pids[-1]}" 2>/dev/null || echo "screenshots: zorvan has ended" >&2
        exit 1
    fi
    sleep 0.4
    echo "$id"
}
problems=0
shoot() {  # window id, file: the window with the frame the window manager gave it
    import -frame -window "$1" "$out/$2"
    echo "$out/$2"
    # Every window has a fixed size: the window manager must not offer to
    # resize or maximise it.
    local actions
    actions="$(xprop -id "$1" _NET_WM_ALLOWED_ACTIONS)"
    if grep -qE 'ACTION_(RESIZE|MAXIMIZE)' <<<"$actions"; then
        echo "screenshots: $2: the window manager lets the user resize it: $actions" >&2
        problems=1
    fi
}
press() {  # window id, keys: typed into that window once it has the keyboard
    xdotool windowactivate --sync "$1" 2>/dev/null || true
    sleep 0.2
    xdotool key --clearmodifiers "${@:2}"
}
menu() {  # opens the main window's menu $1 and chooses its item with mnemonic $2
    press "$main" "alt+$1"
    sleep 0.5
    xdotool key --clearmodifiers "$2"
}
gone() {  # waits until no visible window is titled $1
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    echo "screenshots: \"$1\" did not close" >&2
    exit 1
}

id="$(window "RS232 Settings")"
shoot "$id" rs232.png
press "$id" Return
gone "RS232 Settings"

main="$(window "ZORVAN/2")"
shoot "$main" main.png

menu f i
id="$(window "About ZORVAN/2")"
shoot "$id" about.png
press "$id" Escape
gone "About ZORVAN/2"

menu o q
id="$(window "Initial QX settings")"
shoot "$id" initial.png
press "$id" Escape
gone "Initial QX settings"

menu o k
id="$(window "KISS ON sequence")"
shoot "$id" kiss-on.png
press "$id" Escape
gone "KISS ON sequence"

menu f x
for _ in $(seq 100); do kill -0 "${pids[-1]}" 2>/dev/null || break; sleep 0.05; done
if grep -v '^$' "$work/zorvan.log" >/dev/null; then
    echo "screenshots: zorvan said:" >&2
    cat "$work/zorvan.log" >&2
fi
exit "$problems"
