#!/usr/bin/env bash
# pkaction.sh BUILD_DIR: installs the build as `sudo cmake --install` does and asks the system's polkit for
# the helper's action, all in a mount namespace of its own (a scratch /usr/local, a copy of polkit's
# actions folder, a private system bus and polkitd), so nothing of it reaches the machine.
# Exit 77 (skipped) without root or without polkitd.
set -u
build=$1
if [ "${TERVO_PKACTION_NS:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
    for tool in pkaction dbus-daemon unshare /usr/lib/polkit-1/polkitd; do
        command -v "$tool" >/dev/null || { echo "needs $tool (Debian packages polkitd, dbus-daemon)"; exit 77; }
    done
    TERVO_PKACTION_NS=1 exec unshare -m --propagation private "$0" "$@"
fi

actions=$(pkg-config --variable=policydir polkit-gobject-1 2>/dev/null)
actions=${actions:-/usr/share/polkit-1/actions}
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
# The prefix gets a scratch tmpfs: never over the system's own folders.
case "$prefix" in /usr/local | /opt/* | /usr/local/*) ;; *) echo "prefix $prefix: not tried here"; exit 77 ;; esac
[ -d "$prefix" ] || { echo "prefix $prefix does not exist"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mount -t tmpfs tmpfs /run && mkdir -p /run/dbus || exit 1
mount -t tmpfs tmpfs "$prefix" || exit 1
mkdir -p "$scratch/actions" && cp -a "$actions"/. "$scratch/actions"/ 2>/dev/null
mount --bind "$scratch/actions" "$actions" || exit 1

cmake --install "$build" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }
bus=$(dbus-daemon --system --fork --nopidfile --print-pid) || exit 1
/usr/lib/polkit-1/polkitd --no-debug >"$scratch/polkitd.log" 2>&1 &
polkitd=$!
for _ in $(seq 100); do pkaction >/dev/null 2>&1 && break; sleep 0.1; done
pkaction --action-id com.tervo.app.tun-helper --verbose >"$scratch/action.txt" 2>&1
status=$?
kill "$polkitd" "$bus" 2>/dev/null
wait "$polkitd" 2>/dev/null
cat "$scratch/action.txt"
[ $status -eq 0 ] || { echo "pkaction does not find the action after an install"; exit 1; }
grep -q "org.freedesktop.policykit.exec.path -> $prefix/libexec/tervo/tervo-tun-helper" "$scratch/action.txt" ||
    { echo "the action does not name the installed helper"; exit 1; }
