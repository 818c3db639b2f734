#!/usr/bin/env bash
# The demo: builds vantrel, serves a small generated tree with pyftpdlib on
# 127.0.0.1, crawls it, stops the server and shows where the reports are.
# Safe to run twice and from any directory; everything goes to demo-run/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/setup_packages.sh" cmake g++ make pkg-config libncurses-dev libgtest-dev python3 python3-pyftpdlib

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantrel >/dev/null

run="$root/demo-run"
rm -rf "$run"
mkdir -p "$run"
/usr/bin/python3 "$root/tools/gen_tree.py" --breadth 3 --depth 2 --files 4 --blanks --utf8 "$run/tree" >/dev/null

port_file="$run/port"
/usr/bin/python3 "$root/tools/pyftpd_server.py" "$run/tree" --port 0 --port-file "$port_file" \
  >"$run/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -s "$port_file" ] && break
  sleep 0.1
done
[ -s "$port_file" ] || { echo "demo: the FTP server did not start; see $run/server.log" >&2; exit 1; }
port=$(cat "$port_file")

# The search word picks one branch of the generated tree (d1_1 and all below
# it), so the HTML report has links to show.
word=d1_1
cat >"$run/demo.VTR" <<VTR
[General]
Host=127.0.0.1:$port
MyRootIs=/
FindWord=$word
LevelDeep=0
DirInHtm=1
IWantName=0
VTR
chmod 600 "$run/demo.VTR"

status=0
(cd "$run" && "$build/vantrel" demo.VTR) || status=$?

echo
echo "vantrel exited with $status"
# The server is not on port 21, so the reports carry its port in their name.
report="$run/DAVIR/127.0.0.1:$port"
echo "Settings file: $run/demo.VTR"
echo "Reports in: $run/DAVIR"
echo "Text report: $report"
echo "HTML report: $report.htm ($(grep -c '<a href' "$report.htm") links to the paths that hold \"$word\")"
echo "Directories that could not be listed: $report.refused ($(wc -l <"$report.refused") lines)"
echo
echo "First lines of the text report:"
head -n 12 "$report" | tr -d '\r'
exit "$status"
