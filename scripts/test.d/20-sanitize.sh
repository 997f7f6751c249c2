#!/usr/bin/env bash
# Sanitizer stage: the project (less the benchmark and the soak runner) built
# with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# (-DSANITIZE=ON) into build-asan/, and the whole CTest suite run there. Any
# report aborts the test process, so CTest fails. Programs that are not built
# here (lv2apply, jalv) load the plug-in only in the real-host stage, against
# the normal build. The random-case counts are scaled down
# (TESSARON_RELIABILITY_SCALE) to fit the stage's time. Warnings are not
# errors here: GCC reports false maybe-uninitialized warnings under the
# sanitizers; the main build holds the -Werror gate.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ASAN_BUILD_DIR:-$root/build-asan}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Everything but the DSP code (built at -O3 by its own flags, so the
# scenarios run at speed and the code checked is the code shipped) at -O1 with
# line tables: the checks are the same, and the instrumented tests and tools
# compile in half the time they take at -O2 with full debug information.
BUILD_DIR=$build bash "$root/scripts/build.sh" -DSANITIZE=ON -DTESSARON_MICRO_BENCHMARKS=OFF -DWERROR=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=report_objects=1
export TESSARON_RELIABILITY_SCALE=${TESSARON_RELIABILITY_SCALE:-0.25}
# The UI's open/close loop: 100 cycles run in the main suite and 20 under
# valgrind in the UI stage; here a few show that nothing leaks or overflows.
export TESSARON_UI_CYCLES=${TESSARON_UI_CYCLES:-10}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
