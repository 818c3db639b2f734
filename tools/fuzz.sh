#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ (clang, address and undefined behaviour
# sanitizers) into build-fuzz/ and runs each for a bounded time.
#
#   bash tools/fuzz.sh [seconds-per-target] [target...]
#
# Default: 30 seconds for every fuzz/*_fuzz.cpp. Installs nothing; without
# clang++ or its fuzzer runtime it says so and exits 0. Exits nonzero when a
# target crashes or fails a check; the input is then in build-fuzz/artifacts/
# and reproduces with: build-fuzz/<target> build-fuzz/artifacts/<file>.
# Each target's corpus grows in build-fuzz/corpus/<target>/, seeded from
# fuzz/corpus/<target>/ (which the runs never write to).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build-fuzz"
seconds=${1:-30}
shift || true
jobs=$(nproc 2>/dev/null || echo 4)
cxx=${FUZZ_CXX:-clang++}

if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh [seconds-per-target] [target...]" >&2
  exit 2
fi
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found; skipping the fuzz targets"
  exit 0
fi

mkdir -p "$out/obj" "$out/logs" "$out/artifacts"
probe="$out/probe"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" >"$out/logs/probe.log" 2>&1; then
  echo "fuzz: $cxx cannot link with -fsanitize=fuzzer (no fuzzer runtime?); skipping the fuzz targets"
  exit 0
fi

common=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
        "-I$root/src" "-DVANTREL_VERSION=\"fuzz\"" -Wall -Wextra)
# Product code gets coverage instrumentation only; the harness gets the
# fuzzer's entry point at link time.
product_flags=("${common[@]}" -fsanitize=fuzzer-no-link)
harness_flags=("${common[@]}" -Werror "-I$root/fuzz")

# An object is rebuilt when it is missing or older than its source or any
# header it included last time (-MMD).
stale() {
  local object=$1 source=$2 deps=${1%.o}.d dep
  [[ -f $object && -f $deps ]] || return 0
  [[ $source -nt $object ]] && return 0
  for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$deps"); do
    [[ -e $dep && $dep -nt $object ]] && return 0
  done
  return 1
}

compile_one() {  # source object
  mkdir -p "$(dirname "$2")"
  if "$cxx" "${product_flags[@]}" -MMD -c "$1" -o "$2" 2>"${2%.o}.log"; then
    return 0
  fi
  # Another file's compile error only matters if a target needs that object.
  echo "fuzz: warning: $1 does not compile; left out (see ${2%.o}.log)" >&2
  rm -f "$2"
  return 0
}
export -f compile_one
export cxx
export product_flags_text="${product_flags[*]}"

mapfile -t sources < <(cd "$root" && find src -name '*.cpp' ! -path 'src/app/main.cpp' | sort)
todo=()
for source in "${sources[@]}"; do
  object="$out/obj/${source%.cpp}.o"
  if stale "$object" "$root/$source"; then todo+=("$root/$source" "$object"); fi
done
if ((${#todo[@]} > 0)); then
  echo "fuzz: compiling $((${#todo[@]} / 2)) source files"
  printf '%s\0' "${todo[@]}" | xargs -0 -n 2 -P "$jobs" bash -c '
    read -r -a product_flags <<<"$product_flags_text"
    compile_one "$0" "$1"'
fi

# An archive lets each target pull in only the objects it uses.
archive="$out/libvantrel_fuzz.a"
rm -f "$archive"
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/${source%.cpp}.o"
  [[ -f $object ]] && objects+=("$object")
done
ar rcs "$archive" "${objects[@]}" || exit 1

# The terminal front end needs curses; --as-needed drops it from targets that
# never reach it.
libs=(-lssl -lcrypto -lpthread)
if [[ $("$cxx" -print-file-name=libncursesw.so) == /* ]]; then
  libs=(-Wl,--as-needed -lncursesw -lformw -lmenuw -lssl -lcrypto -lpthread)
fi

if (($# > 0)); then
  targets=("$@")
else
  mapfile -t targets < <(cd "$root/fuzz" && ls ./*_fuzz.cpp | sed -e 's|^\./||' -e 's|\.cpp$||')
fi

# Room per target: a reply reader input needs several buffers' worth to reach
# compaction, a settings file or a listing line far less.
max_len() {
  case $1 in
    reply_reader_fuzz) echo 20000 ;;
    data_lines_fuzz) echo 12000 ;;
    listing_parser_fuzz) echo 1200 ;;
    *) echo 4096 ;;
  esac
}

status=0
summary=()
for target in "${targets[@]}"; do
  source="$root/fuzz/$target.cpp"
  binary="$out/$target"
  if [[ ! -f $source ]]; then
    echo "fuzz: no such target: $target" >&2
    status=1
    continue
  fi
  if stale "$binary.o" "$source"; then
    if ! "$cxx" "${harness_flags[@]}" -MMD -c "$source" -o "$binary.o"; then
      summary+=("$target: does not compile")
      status=1
      continue
    fi
  fi
  if ! "$cxx" "${common[@]}" -fsanitize=fuzzer "$binary.o" "$archive" "${libs[@]}" -o "$binary"; then
    summary+=("$target: does not link")
    status=1
    continue
  fi

  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  [[ -d $root/fuzz/corpus/$target ]] && seeds=("$root/fuzz/corpus/$target")
  log="$out/logs/$target.log"
  # Whatever a target leaves in its temporary directory (a crash skips its
  # clean-up) stays inside build-fuzz/.
  scratch="$out/tmp/$target"
  rm -rf "$scratch" && mkdir -p "$scratch"
  echo "fuzz: running $target for ${seconds}s"
  TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  files=$(find "$corpus" -type f | wc -l)
  if ((rc == 0)); then
    summary+=("$target: ${runs:-?} executions in ${seconds}s, corpus $files inputs: ok")
  else
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    summary+=("$target: ${runs:-?} executions, FAILED (exit $rc) ${artifact:+input $artifact}, log $log")
    grep -m 20 -E 'ERROR:|check failed|runtime error|SUMMARY' "$log" | sed 's/^/    /' >&2
    status=1
  fi
done

echo "fuzz: results"
for line in "${summary[@]}"; do echo "  $line"; done
exit $status
