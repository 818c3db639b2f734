#!/usr/bin/env bash
# Lists the mutable variables with static storage in the program's own code
# (what lives in .data and .bss of the core library's objects), one per line
# as "object: name", and their count last. Constants are in .rodata and not
# listed.
#
#   bash tools/count_globals.sh [build-dir]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
objects="$build/CMakeFiles/vantrel_core.dir"
[ -d "$objects" ] || { echo "count_globals: no objects in $objects; build first" >&2; exit 2; }
find "$objects" -name '*.o' | sort | while read -r object; do
  objdump -t "$object" |
    awk -v f="${object#"$objects"/}" '
      $4 ~ /^\.(data|bss)(\.|$)/ && $4 !~ /rel\.ro/ && $NF !~ /^\./ && $NF !~ /^DW\.ref\./ && $NF !~ /guard variable/ {
        print f ": " $NF
      }'
done | c++filt | sort -u | tee /dev/stderr | wc -l | sed 's/^/mutable globals: /'
