#!/usr/bin/env bash
# The installed station, as a user or a package manager gets it.
#   install_test.sh layout  BUILD_DIR   install into a DESTDIR, check what is
#                                       where, run the installed zorvand
#   install_test.sh unit    BUILD_DIR   systemd-analyze verify the user unit
#   install_test.sh package BUILD_DIR   cpack -G DEB: the same files, lintian
# Exit status 77 is a skip (ctest's SKIP_RETURN_CODE): a tool that is not
# there.
set -euo pipefail
what=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/zorvan-install-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

have_window=0
[ -x "$build/src/shell/window/zorvan" ] && have_window=1

# What a /usr install holds, one path a line, sorted: the station's
# package, the window program's (empty without it), or both.
station_files() {
    {
        echo usr/bin/zorvand
        echo usr/bin/zorvan-channel-sim
        echo usr/bin/zorvan-term
        echo usr/lib/systemd/user/zorvand.service
        echo usr/lib/systemd/user/zorvand@.service
        echo usr/share/doc/zorvan2/README.md
        echo usr/share/doc/zorvan2/changelog.gz
        echo usr/share/doc/zorvan2/copyright
        echo usr/share/doc/zorvan2/fbb/fbb.conf
        echo usr/share/doc/zorvan2/fbb/inittnc1.sys
        echo usr/share/doc/zorvan2/fbb/langue.sys
        echo usr/share/doc/zorvan2/fbb/port.sys
        echo usr/share/man/man1/zorvand.1.gz
        echo usr/share/man/man1/zorvan-channel-sim.1.gz
        echo usr/share/man/man1/zorvan-term.1.gz
        echo usr/share/man/man5/ZORVAN2.CFG.5.gz
        echo usr/share/man/man5/ZORVAN2.PORTS.5.gz
        echo usr/share/man/man7/zorvan-client.7.gz
    } | LC_ALL=C sort
}
window_files() {
    if [ $have_window = 1 ]; then
        echo usr/bin/zorvan
        echo usr/share/applications/zorvan.desktop
        echo usr/share/doc/zorvan2-window/changelog.gz
        echo usr/share/doc/zorvan2-window/copyright
        echo usr/share/icons/hicolor/64x64/apps/zorvan.png
        echo usr/share/icons/hicolor/256x256/apps/zorvan.png
        echo usr/share/icons/hicolor/scalable/apps/zorvan.svg
        echo usr/share/man/man1/zorvan.1.gz
    fi | LC_ALL=C sort
}
expected_files() {
    { station_files; window_files; } | LC_ALL=C sort
}

install_into() {  # DESTDIR PREFIX
    DESTDIR=$1 cmake --install "$build" --prefix "$2" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "cmake --install"; }
}

case $what in
layout)
    dest=$work/dest
    install_into "$dest" /usr
    got=$(cd "$dest" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    [ "$got" = "$(expected_files)" ] ||
        fail "installed files differ:"$'\n'"$(diff <(expected_files) <(echo "$got") || true)"
    grep -qx 'ExecStart=/usr/bin/zorvand --directory %E/zorvan' "$dest/usr/lib/systemd/user/zorvand.service" ||
        fail "the unit does not run the installed zorvand"
    grep -qx 'KillSignal=SIGTERM' "$dest/usr/lib/systemd/user/zorvand.service" || fail "no SIGTERM"
    if [ $have_window = 1 ]; then
        grep -qx 'Exec=/usr/bin/zorvan --user-directory' "$dest/usr/share/applications/zorvan.desktop" ||
            fail "the desktop entry does not start the installed zorvan"
    fi
    # Every manual page is well-formed roff with the version filled in.
    for page in $(cd "$dest" && find usr/share/man -name '*.gz'); do
        text=$(zcat "$dest/$page")
        case $text in *@PROJECT_VERSION@*) fail "$page: version not filled in" ;; esac
        if command -v man >/dev/null; then
            warnings=$(zcat "$dest/$page" | MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
            [ -z "$warnings" ] || fail "$page: $warnings"
        fi
    done

    # The installed program runs a station: a pseudo-terminal as its TNC,
    # its files in a station directory given with --directory (started
    # elsewhere, so that only the option can lead it there), and SIGTERM
    # closes it in order.
    zorvand=$dest/usr/bin/zorvand
    "$zorvand" --help | grep -q -- '--directory' || fail "--help does not name --directory"
    "$zorvand" --version | grep -q '^zorvand [0-9]' || fail "--version"
    "$dest/usr/bin/zorvan-term" --version | grep -q '^zorvan-term [0-9]' || fail "zorvan-term --version"
    station=$work/station
    run=$work/run
    mkdir -p "$station" "$run"
    chmod 700 "$run"
    socat -u PTY,link="$station/tnc",rawer,wait-slave OPEN:/dev/null &
    pids+=($!)
    for _ in $(seq 50); do [ -L "$station/tnc" ] && break; sleep 0.1; done
    echo "COM1=$station/tnc" >"$station/ZORVAN2.PORTS"
    (cd / && XDG_RUNTIME_DIR=$run exec "$zorvand" --directory "$station" 2>"$work/stderr") &
    station_pid=$!
    pids+=($station_pid)
    for _ in $(seq 50); do [ -S "$run/ZORVAN" ] && break; sleep 0.1; done
    [ -S "$run/ZORVAN" ] || fail "no socket: $(cat "$work/stderr")"
    kill -TERM $station_pid
    status=0
    wait $station_pid || status=$?
    [ $status = 0 ] || fail "exit status $status after SIGTERM: $(cat "$work/stderr")"
    [ ! -e "$run/ZORVAN" ] || fail "socket left behind"

    if [ $have_window = 1 ]; then
        # The window program answers --help and --version without a display
        # (Qt on X11 without one would stop the program), and works in the
        # directory --directory names: the callsign its client sees is the
        # one of that directory's ZORVAN2.CFG.
        zorvan=$dest/usr/bin/zorvan
        nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb)
        "${nodisplay[@]}" "$zorvan" --help | grep -q -- '--user-directory' || fail "zorvan --help"
        "${nodisplay[@]}" "$zorvan" --version | grep -q '^zorvan [0-9]' || fail "zorvan --version"
        status=0
        "${nodisplay[@]}" "$zorvan" --directory "$work/none" 2>"$work/stderr" || status=$?
        [ $status = 2 ] && grep -q "cannot work in $work/none" "$work/stderr" ||
            fail "zorvan --directory of a missing directory: $status $(cat "$work/stderr")"
        "$zorvand" -C "$station" --set mycall=QQ9WIN >/dev/null 2>&1 || fail "zorvand --set"
        socat -u PTY,link="$station/tnc",rawer,wait-slave OPEN:/dev/null &
        pids+=($!)
        for _ in $(seq 50); do [ -L "$station/tnc" ] && break; sleep 0.1; done
        (cd / && XDG_RUNTIME_DIR=$run QT_QPA_PLATFORM=offscreen exec "$zorvan" --directory "$station" 2>"$work/stderr") &
        window_pid=$!
        pids+=($window_pid)
        for _ in $(seq 50); do [ -S "$run/ZORVAN" ] && break; sleep 0.1; done
        [ -S "$run/ZORVAN" ] || fail "zorvan: no socket: $(cat "$work/stderr")"
        answer=$(printf '\033I\r' | socat -t 1 - "UNIX-CONNECT:$run/ZORVAN" | tr -d '\r')
        case $answer in *"* QQ9WIN *"*) ;; *) fail "zorvan --directory: I answers '$answer'" ;; esac
        kill -TERM $window_pid
        wait $window_pid || true
    fi
    ;;
unit)
    command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
    # Installed under a prefix of its own (no DESTDIR), so that the unit
    # names a zorvand that exists where it says.
    prefix=$work/prefix
    install_into "" "$prefix"
    # Under a prefix other than /usr and /usr/local, where a user's systemd
    # looks (as ~/.local/share/systemd/user for --prefix ~/.local).
    unit=$prefix/share/systemd/user/zorvand.service
    grep -qx "ExecStart=$prefix/bin/zorvand --directory %E/zorvan" "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
    mkdir -m 700 "$work/xdg"
    out=$(MANPATH=$prefix/share/man XDG_RUNTIME_DIR=$work/xdg systemd-analyze --user verify "$unit" 2>&1) ||
        fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
    # The template, as one of its instances: its own directory and socket.
    template=$prefix/share/systemd/user/zorvand@.service
    grep -qx "ExecStart=$prefix/bin/zorvand --directory %E/zorvan-%i" "$template" ||
        fail "template ExecStart: $(grep ExecStart "$template")"
    grep -qx 'Environment=XDG_RUNTIME_DIR=%t/zorvan-%i' "$template" || fail "template: no socket of its own"
    mkdir "$work/instance"
    cp "$template" "$work/instance/zorvand@vhf.service"
    out=$(MANPATH=$prefix/share/man XDG_RUNTIME_DIR=$work/xdg systemd-analyze --user verify "$work/instance/zorvand@vhf.service" 2>&1) ||
        fail "systemd-analyze verify zorvand@vhf: $out"
    [ -z "$out" ] || fail "systemd-analyze verify zorvand@vhf: $out"
    ;;
package)
    command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: skipped"; exit 77; }
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
    # The station's package needs no Qt; the window's is on top of it.
    for package in zorvan2 zorvan2-window; do
        [ $package = zorvan2-window ] && [ $have_window = 0 ] && continue
        deb=$(ls "$work"/pkg/${package}_*.deb 2>/dev/null) || fail "no package $package: $(ls "$work/pkg")"
        got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
        if [ $package = zorvan2 ]; then want=$(station_files); else want=$(window_files); fi
        [ "$got" = "$want" ] ||
            fail "$package contents differ from the install:"$'\n'"$(diff <(echo "$want") <(echo "$got") || true)"
        dpkg-deb -f "$deb" Package | grep -qx $package || fail "package name of $deb"
        depends=$(dpkg-deb -f "$deb" Depends)
        case $package:$depends in
        zorvan2:*[Qq]t6*) fail "zorvan2 depends on Qt: $depends" ;;
        zorvan2-window:*"zorvan2 (="*) ;;
        zorvan2-window:*) fail "zorvan2-window does not depend on zorvan2: $depends" ;;
        esac
        if command -v lintian >/dev/null; then
            tags=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
            [ -z "$tags" ] || fail "lintian $package: $tags"
        fi
    done
    command -v lintian >/dev/null || echo "no lintian: package contents checked, lintian skipped"
    ;;
*)
    fail "unknown check $what"
    ;;
esac
echo "ok: $what"
