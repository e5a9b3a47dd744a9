#!/usr/bin/env bash
# Runs a command through the test runner (tests/isolated.sh, given as $1), kills it as CTest kills a test
# at its time limit (the whole process tree, with SIGKILL), and checks that its temporary folder goes, and
# that nothing of the runner stays behind.
set -u
runner=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/runner-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# within <seconds> <condition...>: whether the condition holds before the time is up.
within() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
tree() {
    local child
    for child in $(pgrep -P "$1"); do tree "$child"; done
    echo "$1"
}

TMPDIR=$scratch "$runner" bash -c 'echo "$HOME" >"$0.part" && mv "$0.part" "$0" && exec sleep 600' \
    "$scratch/home" &
test_pid=$!
within 60 test -s "$scratch/home" || { echo "the test did not start"; exit 1; }
folder=$(dirname "$(cat "$scratch/home")")
case $folder in
"$scratch"/tervo-test.*) ;;
*) echo "unexpected test folder: $folder"; exit 1 ;;
esac

kill -KILL $(tree "$test_pid")
wait "$test_pid" 2>/dev/null
gone() { [ ! -e "$folder" ]; }
within 60 gone || { echo "the killed test left $folder"; exit 1; }
idle() { ! pgrep -f -- "$folder" >/dev/null; }
within 60 idle || { echo "still running for $folder:"; pgrep -af -- "$folder"; exit 1; }
