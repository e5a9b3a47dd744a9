#!/usr/bin/env bash
# Runs one test process with its own temporary HOME and XDG folders, so no test touches the user's
# files or another test's; with --xvfb the process gets its own X server. With --netns it runs in a
# network namespace of its own holding only loopback: tests that start the real engine there bind its
# fixed ports without meeting each other, and a TUN device with auto_route changes only that namespace.
set -u
if [ "${1:-}" = "--netns" ]; then
    shift
    if [ "${TERVO_TEST_NETNS:-}" != "$$" ]; then
        # Root makes a plain namespace; anyone else one inside a user namespace where they are root.
        user=()
        [ "$(id -u)" -eq 0 ] || user=(--map-root-user)
        exec unshare --net "${user[@]}" -- /bin/bash -c \
            'ip link set lo up && export TERVO_TEST_NETNS=$$ && exec "$0" --netns "$@"' "$0" "$@"
    fi
fi
xvfb=0
if [ "${1:-}" = "--xvfb" ]; then xvfb=1; shift; fi
root=$(mktemp -d "${TMPDIR:-/tmp}/tervo-test.XXXXXX")
# CTest ends a test at its time limit by killing its whole process tree, and no trap runs then: a reaper
# outside the tree (its parent leaves at once) removes the folder once this process is gone. It holds none
# of the test's output open, or CTest would wait for it.
( setsid bash -c 'tail --pid="$1" -f /dev/null; rm -rf "$2"' reaper "$$" "$root" </dev/null >/dev/null 2>&1 & )
xvfb_pid=
watcher=
cleanup() {
    [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
# The app's single-instance socket lives in the runtime or temporary folder: keep each test's apart.
export TMPDIR="$root/tmp"
unset DBUS_SESSION_BUS_ADDRESS

# An X server of the test's own. The server picks a free display itself and names it once it listens
# (-displayfd), so tests starting together never share one; its cookie is this test's alone.
start_xvfb() {
    local auth="$root/Xauthority" cookie display=
    : >"$auth"
    cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    # A wildcard entry: any display number, since it is not known before the server starts.
    printf 'ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 %s\n' "$cookie" |
        xauth -q -f "$auth" nmerge - || return 1
    # The server's own start can fail on a loaded machine (its keymap compiler, once in a few hundred
    # starts): that is no fault of the test, which has not run yet, so the server is started again; each
    # failure's log is kept on the test's output.
    local attempt
    for attempt in 1 2 3; do
        rm -f "$root/display"
        mkfifo "$root/display"
        Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -screen 0 1600x1000x24 \
            3>"$root/display" >"$root/xvfb.log" 2>&1 &
        xvfb_pid=$!
        read -r -t 120 display <"$root/display"
        [ -n "$display" ] && break
        echo "Xvfb did not start (attempt $attempt):" >&2
        cat "$root/xvfb.log" >&2
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=
    done
    [ -n "$display" ] || return 1
    export DISPLAY=":$display" XAUTHORITY="$auth"
}

# A test still running shortly before its time limit (TERVO_TEST_TIMEOUT, from CTest) writes the stacks
# of its threads first: CTest ends it without a word, and a hang should name what it waits on.
# QtTest's own limit of five minutes a test function would cut a slow row of a test still within its
# time limit (a sanitizer build on a busy machine): the test's time limit is the one.
if [ "${TERVO_TEST_TIMEOUT:-0}" -gt 0 ]; then
    export QTEST_FUNCTION_TIMEOUT="${QTEST_FUNCTION_TIMEOUT:-$((TERVO_TEST_TIMEOUT * 1000))}"
fi
watch_for_hang() {
    local pid=$1 limit=${TERVO_TEST_TIMEOUT:-0}
    [ "$limit" -gt 60 ] && command -v gdb >/dev/null || return 0
    (
        # The sleep holds none of the test's output open, or CTest would wait for it after the test ends.
        sleep $((limit - 30)) </dev/null >/dev/null 2>&1 &
        trap 'kill $! 2>/dev/null; exit 0' TERM
        wait $!
        for p in $pid $(pgrep -P "$pid"); do
            echo "==== still running near the time limit: pid $p ($(tr '\0' ' ' </proc/$p/cmdline 2>/dev/null))" >&2
            timeout 25 gdb -p "$p" -batch -nx -ex "set pagination off" -ex "thread apply all bt" 2>&1 |
                grep -v '^\[New LWP\|^warning:' >&2
        done
    ) &
    watcher=$!
}

if [ "$xvfb" = 1 ]; then
    export QT_QPA_PLATFORM=xcb
    # One render thread less: windows that tests create and destroy in quick succession otherwise race
    # the threaded render loop at teardown.
    export QSG_RENDER_LOOP="${QSG_RENDER_LOOP:-basic}"
    # Drawing on the CPU is most of a window test's time: about 25 frames a second are plenty to check
    # a window, unless a test sets Qt's own pacing back.
    export QT_QPA_UPDATE_IDLE_TIME="${QT_QPA_UPDATE_IDLE_TIME:-40}"
    start_xvfb || exit 1
else
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
"$@" &
child=$!
watch_for_hang "$child"
wait "$child"
status=$?
exit $status
