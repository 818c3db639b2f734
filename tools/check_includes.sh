#!/usr/bin/env bash
# Fails when a file under src/ includes a header from a layer above its own.
# The layers, lowest first: platform, core, trace, settings, then walk and
# session (one rank: neither may include the other), then index, then app. A file may
# include its own folder and the layers below it.
#
#   bash tools/check_includes.sh [src-dir]     (default: this checkout's src/)
#
# Prints each upward include as file:line and exits 1; exits 0 when none.
set -euo pipefail
if [ $# -gt 0 ]; then
  src=${1%/}
else
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  src=src
fi

{ find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
    xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true; } |
  awk -v src="$src/" '
    BEGIN {
      rank["platform"] = 0; rank["core"] = 1; rank["trace"] = 2; rank["settings"] = 3
      rank["walk"] = 4; rank["session"] = 4; rank["index"] = 5; rank["app"] = 6
    }
    {
      # file:line:#include "folder/name.h"
      split($0, part, ":")
      file = substr(part[1], length(src) + 1)
      split(file, from_path, "/")
      from = from_path[1]
      match($0, /"[^"]*"/)
      header = substr($0, RSTART + 1, RLENGTH - 2)
      to = index(header, "/") ? substr(header, 1, index(header, "/") - 1) : from
      if (to == from) next
      if (!(from in rank) || !(to in rank)) {
        printf "%s:%s: includes %s: folder %s has no layer\n", part[1], part[2], header, (from in rank) ? to : from
        bad = 1
      } else if (rank[to] >= rank[from]) {
        printf "%s:%s: includes %s: %s is not below %s\n", part[1], part[2], header, to, from
        bad = 1
      }
    }
    END { exit bad }
  '
