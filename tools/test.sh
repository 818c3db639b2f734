#!/usr/bin/env bash
# Sets up everything the tests need on a Debian machine, builds the program
# twice (normal, and with AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs the whole test suite in both builds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/setup_packages.sh" \
  cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev \
  vsftpd uidmap python3 python3-pyftpdlib python3-twisted tmux libfltk1.3-dev xvfb clang libclang-rt-14-dev \
  libssl-dev openssl python3-openssl libsqlite3-dev parallel \
  dpkg-dev groff-base man-db bsdextrautils mandoc desktop-file-utils libxml2-utils
bash "$root/tools/unpack_servers.sh"
jobs=$(nproc)
# Everything the tests use is installed above, so a tool that is missing or a
# display that does not start is a fault here: CI=true makes such a test fail
# (and the configure step stop without FLTK) instead of skipping.
export CI=${CI:-true}
# The graphical tests start their own X server; a display inherited from the
# caller would switch the process tests to the desktop front end.
unset DISPLAY

# Warnings are errors here (and in the "dev" preset), not in a user's build.
run_suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DVANTREL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== include layers"
bash "$root/tools/check_includes.sh"
echo "== normal build"
run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== fuzzing (${VANTREL_FUZZ_SECONDS:-30} s per target, address and undefined sanitizers)"
bash "$root/tools/fuzz.sh" "${VANTREL_FUZZ_SECONDS:-30}"
echo "== sanitizer build (address, undefined)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=OFF
