#!/usr/bin/env bash
# Builds ZORVAN/2 and runs every test: unit tests, end-to-end tests against
# pseudo-terminals and sockets, the window program's tests (offscreen), the
# fuzz corpora, and the install.
#   scripts/test.sh              ordinary build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --release    the optimised Release build in build-release/
# ZORVAN_JOBS sets how many compile and test jobs run at once (default: one
# per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

dir=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "${1:-}" in
--sanitize)
    dir=build-asan
    flags=(-DCMAKE_BUILD_TYPE=Debug -DZORVAN_SANITIZE=ON)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
--release)
    dir=build-release
    flags=(-DCMAKE_BUILD_TYPE=Release)
    ;;
"") ;;
*)
    echo "usage: scripts/test.sh [--sanitize | --release]" >&2
    exit 2
    ;;
esac

jobs=${ZORVAN_JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
