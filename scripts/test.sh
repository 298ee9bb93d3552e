#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: a plain build,
# then one with AddressSanitizer and UndefinedBehaviorSanitizer that stops at the first
# report. Every test starts an Xvfb server of its own, so no display is needed. A suite
# fails too if any process a test started is still running after it (see leftovers).
# MESA_SHADER_CACHE_DISABLE=true in the environment makes it the first run on a new
# machine, where every start compiles its shaders.
#
# A third build leaves out what only some machines have (libspnav, for 3D mice) and runs
# the quick tests, which need no display server of their own, and the binary's start.
#
# Usage: scripts/test.sh [all|plain|sanitize|without]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-all}

scripts/setup.sh --test

# Lists and ends the processes that the tests of this run left behind: the tests' harness
# marks what it starts with MORVELLA_TEST_OWNER=RUN:TEST:PID, inherited by their children.
leftovers() {
    local run=$1 found=0 environ pid owner
    for environ in /proc/[0-9]*/environ; do
        owner=$(tr '\0' '\n' 2>/dev/null < "$environ" |
                sed -n "s/^MORVELLA_TEST_OWNER=$run://p") || true
        [ -n "$owner" ] || continue
        pid=${environ#/proc/}
        pid=${pid%/environ}
        echo "LEFT RUNNING: $(cat "/proc/$pid/comm" 2>/dev/null) ($pid), started by the test" \
             "${owner%:*} (process ${owner##*:})" >&2
        kill -KILL "$pid" 2>/dev/null || true
        found=1
    done
    return $found
}

run_suite() {
    local build_dir=$1
    shift
    BUILD_DIR=$build_dir run_suite_of '' "$@"
}

# Builds into BUILD_DIR and runs the tests whose names match the pattern (all for '').
run_suite_of() {
    local build_dir=$BUILD_DIR pattern=$1 status=0
    shift
    BUILD_DIR=$build_dir scripts/build.sh -DBUILD_TESTING=ON "$@"
    MORVELLA_TEST_RUN="suite-$$-$(date +%s%N)"
    export MORVELLA_TEST_RUN
    # Two tests a core: much of a test's time is spent waiting for its servers.
    (cd "$build_dir" && ctest --output-on-failure --parallel "$(($(nproc) * 2))" \
         ${pattern:+-R "$pattern"}) || status=1
    leftovers "$MORVELLA_TEST_RUN" || { echo "FAILED: processes left running" >&2; status=1; }
    return $status
}

sanitized_suite() {
    # Mesa's GLX driver is unloaded at exit, before LeakSanitizer looks: the memory it
    # still points at would read as leaked from an unknown module. Keeping it loaded lets
    # LeakSanitizer see those pointers.
    local driver
    driver=$(find /usr/lib -path '*/dri/swrast_dri.so' -print -quit)
    LD_PRELOAD=${driver} \
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:verify_asan_link_order=0 \
    LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_suite build-sanitize -DMORVELLA_SANITIZE=ON
}

without_optional() {
    BUILD_DIR=build-without run_suite_of 'tst_camera|tst_spacemotion|tst_touchgestures|tst_objectgl|test_viewer|test_spacemouse' \
        -DMORVELLA_SPACENAV=OFF
}

case $mode in
    plain) run_suite "${BUILD_DIR:-build}" ;;
    sanitize) sanitized_suite ;;
    without) without_optional ;;
    all) run_suite "${BUILD_DIR:-build}" && sanitized_suite && without_optional ;;
    *) echo "usage: $0 [all|plain|sanitize|without]" >&2; exit 2 ;;
esac
