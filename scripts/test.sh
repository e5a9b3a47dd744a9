#!/usr/bin/env bash
# Installs what is needed and runs every check: the test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, each fuzz target for a bounded time, then the plain build's test suite.
# The plain suite runs last, so a green run ends with its summary; any failure makes the exit non-zero.
# TERVO_SANITIZE=0 or TERVO_FUZZ_SECONDS=0 leave out the sanitizer or the fuzz stage.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
# A window test spends most of its time waiting on the clock (a message that must stay, a held key):
# twice as many tests as cores keep the cores busy.
test_jobs=$((2 * jobs))
build=${TERVO_TEST_BUILD_DIR:-build-test}
sanitize_build=${TERVO_SANITIZE_BUILD_DIR:-build-sanitize}
fuzz_build=${TERVO_FUZZ_BUILD_DIR:-build-fuzz}
sanitize=${TERVO_SANITIZE:-1}
fuzz_seconds=${TERVO_FUZZ_SECONDS:-20}
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Paths inside the clone count as relative, and neither the build folder nor the tests' precompiled
    # header keeps a file from being served: a second clone, anywhere, compiles what changed.
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
fi

failed=()
summary=()
# step <name> <command...>: runs the command, notes its time and whether it failed.
step() {
    local name=$1 start=$SECONDS
    shift
    echo "==> $name"
    if "$@"; then
        summary+=("ok      $name ($((SECONDS - start)) s)")
        return 0
    fi
    summary+=("FAILED  $name ($((SECONDS - start)) s)")
    failed+=("$name")
    return 1
}

# Sanitizer build: optimised a little, without debug information and with the QML documents as byte code,
# to keep CI within its time.
sanitizers="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
sanitize_configure() {
    cmake -S . -B "$sanitize_build" -G Ninja -DCMAKE_BUILD_TYPE=None -DTERVO_BUILD_TESTS=ON "${launcher[@]}" \
        -DCMAKE_CXX_FLAGS="-O1 -g0 $sanitizers" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
        -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" -DTERVO_QML_BYTECODE_ONLY=ON
}
# Leaks are looked for in every test but those with a display: Qt, Mesa and D-Bus keep allocations
# until exit by design there. No suppression list is needed otherwise.
sanitize_tests() {
    local status=0
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$sanitize_build" --output-on-failure --parallel "$jobs" -LE gui || status=1
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$sanitize_build" --output-on-failure --parallel "$test_jobs" -L gui || status=1
    return $status
}

fuzz_targets=(links:links panelrecords:json jwt: versionfile:json tunhelper:json markup:markup)
fuzz_build_all() {
    local targets=()
    for entry in "${fuzz_targets[@]}"; do targets+=("tervo_fuzz_${entry%%:*}"); done
    CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=None -DTERVO_BUILD_TESTS=OFF \
        -DTERVO_BUILD_FUZZ=ON "${launcher[@]}" &&
        cmake --build "$fuzz_build" --parallel "$jobs" --target "${targets[@]}"
}
# fuzz_run <name> <dictionary or "">: new inputs go to a scratch corpus; the committed seeds stay as
# they are. A crash leaves its input under the build folder's artifacts/.
fuzz_run() {
    local name=$1 dict=$2 corpus="$fuzz_build/corpus/$1" log="$fuzz_build/logs/$1.log" options=()
    mkdir -p "$corpus" "$fuzz_build/artifacts" "$fuzz_build/logs"
    [ -n "$dict" ] && options+=("-dict=fuzz/$dict.dict")
    if "$fuzz_build/fuzz/tervo_fuzz_$name" "${options[@]}" -max_total_time="$fuzz_seconds" -max_len=4096 \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$fuzz_build/artifacts/$name-" \
        "$corpus" "fuzz/corpus/$name" >"$log" 2>&1; then
        grep '^Done' "$log"
        return 0
    fi
    tail -n 60 "$log"
    return 1
}

# The plain build is optimised as run.sh's, but without debug information: a fifth less compile time.
plain_configure() {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
        -DTERVO_BUILD_TESTS=ON "${launcher[@]}"
}
plain_ok=0
step "configure" plain_configure && step "build" cmake --build "$build" --parallel "$jobs" && plain_ok=1

if [ "$sanitize" != 0 ] && step "sanitizer configure" sanitize_configure &&
    step "sanitizer build" cmake --build "$sanitize_build" --parallel "$jobs"; then
    step "sanitizer tests" sanitize_tests
fi

# Each target is single-threaded: as many run at once as there are cores, each for its full time.
fuzz_run_all() {
    local entry name running=0 status=0
    mkdir -p "$fuzz_build/logs"
    for entry in "${fuzz_targets[@]}"; do
        name=${entry%%:*}
        (
            fuzz_run "$name" "${entry#*:}" >"$fuzz_build/logs/$name.out" 2>&1
            echo $? >"$fuzz_build/logs/$name.status"
        ) &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait -n
            running=$((running - 1))
        fi
    done
    wait
    for entry in "${fuzz_targets[@]}"; do
        name=${entry%%:*}
        if [ "$(cat "$fuzz_build/logs/$name.status" 2>/dev/null)" = 0 ]; then
            echo "fuzz $name: $(cat "$fuzz_build/logs/$name.out")"
        else
            echo "fuzz $name FAILED:"
            cat "$fuzz_build/logs/$name.out"
            status=1
        fi
    done
    return $status
}
if [ "$fuzz_seconds" != 0 ] && step "fuzz build" fuzz_build_all; then
    step "fuzz ${#fuzz_targets[@]} targets, $jobs at a time" fuzz_run_all
fi

# Under Go's own fuzzer: the engine's configuration path (parse and build, never start), and the
# checked reader of rule-set files with the engine reading what it passes. One target per run.
go_fuzz_targets=(engine:FuzzBuild ruleset:FuzzRuleSet)
go_fuzz() {
    local go package=${1%%:*} target=${1#*:}
    go=$(sed -n 's/^TERVO_GO:FILEPATH=//p' "$build/CMakeCache.txt")
    (cd engine/go && CGO_ENABLED=1 GOFLAGS="-trimpath -mod=readonly -buildvcs=false" "$go" test -buildmode=pie \
        -tags with_gvisor,with_quic,with_utls,with_clash_api -run '^$' -fuzz "^$target\$" \
        -fuzztime "${fuzz_seconds}s" -parallel "$jobs" "./internal/$package")
}
if [ "$fuzz_seconds" != 0 ] && [ $plain_ok = 1 ]; then
    for entry in "${go_fuzz_targets[@]}"; do
        step "fuzz ${entry#*:}" go_fuzz "$entry"
    done
fi

echo "==> summary"
printf '    %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed before the plain test run: ${failed[*]}"
fi
if [ $plain_ok = 1 ]; then
    echo "==> tests"
    ctest --test-dir "$build" --output-on-failure --parallel "$test_jobs" || failed+=("tests")
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
