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
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
# The app's single-instance socket lives in the runtime or temporary folder: keep each test's apart.
export TMPDIR="$root/tmp"
unset DBUS_SESSION_BUS_ADDRESS
if [ "$xvfb" = 1 ]; then
    export QT_QPA_PLATFORM=xcb
    # One render thread less: windows that tests create and destroy in quick succession otherwise race
    # the threaded render loop at teardown.
    export QSG_RENDER_LOOP="${QSG_RENDER_LOOP:-basic}"
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
    exit $?
fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$@"
