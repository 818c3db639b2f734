#!/usr/bin/python3
"""Crawl benchmark: a generated tree served by vsftpd on 127.0.0.1, crawled by
vantrel with STAT listings and with PORT and LIST listings.

Prints, per run: wall time, the client's user+system CPU time, its peak
resident memory, entries per second and bytes of memory per entry.

    /usr/bin/python3 bench/crawl_bench.py [--dirs 1000] [--files 100] [--runs 3]
                                         [--rtt-ms 20] [--methods stat,port]

The tree is the root holding --dirs directories of --files empty-but-sized
(sparse) files each, so it costs only inodes; it is cached under
$TMPDIR/vantrel-bench. Needs vsftpd (Debian package vsftpd) and a built
build/vantrel.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RTT_RELAY = os.path.join(os.path.dirname(ROOT), "shared", "tools", "rtt_relay.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def make_tree(base, dirs, files):
    tree = os.path.join(base, "tree-%d-%d" % (dirs, files))
    done = tree + ".done"
    if os.path.exists(done):
        return tree
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    for d in range(dirs):
        dpath = os.path.join(tree, "dir%05d" % d)
        os.mkdir(dpath)
        for f in range(files):
            fpath = os.path.join(dpath, "file%04d.dat" % f)
            with open(fpath, "wb") as fh:
                fh.truncate((d * 7919 + f * 104729) % 1000000)
    for dirpath, dirnames, filenames in os.walk(tree):
        os.chmod(dirpath, 0o755)
    open(done, "w").close()
    return tree


def start_vsftpd(tree, workdir):
    port = free_port()
    empty = os.path.join(workdir, "empty")
    os.makedirs(empty, exist_ok=True)
    conf = os.path.join(workdir, "vsftpd.conf")
    lines = {
        "listen": "YES", "listen_ipv6": "NO", "listen_address": "127.0.0.1",
        "listen_port": str(port), "background": "NO", "write_enable": "NO",
        "dirlist_enable": "YES", "port_enable": "YES", "pasv_enable": "YES",
        "connect_from_port_20": "NO", "port_promiscuous": "NO", "seccomp_sandbox": "NO",
        "isolate": "NO", "isolate_network": "NO", "secure_chroot_dir": empty,
        "xferlog_enable": "NO", "max_clients": "1000", "max_per_ip": "1000",
        "use_localtime": "NO", "anonymous_enable": "YES", "anon_root": tree,
        "no_anon_password": "YES", "local_enable": "NO",
    }
    if os.geteuid() == 0:
        lines["nopriv_user"] = "nobody"
        lines["ftp_username"] = "ftp"
    else:
        lines["run_as_launching_user"] = "YES"
    with open(conf, "w") as f:
        for k, v in lines.items():
            f.write("%s=%s\n" % (k, v))
    proc = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(workdir, "vsftpd.log"), "w"))
    if not wait_port(port):
        proc.kill()
        sys.exit("vsftpd did not start; see %s" % os.path.join(workdir, "vsftpd.log"))
    return proc, port


def time_wait_count():
    count = 0
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    if line.split()[3] == "06":
                        count += 1
        except OSError:
            pass
    return count


def wait_time_wait_clear(limit_s=90):
    start = time_wait_count()
    end = time.time() + limit_s
    while time_wait_count() > 100 and time.time() < end:
        time.sleep(1)
    return start


def run_vantrel(binary, workdir, host, full_rfc959):
    with open(os.path.join(workdir, "bench.VTR"), "w") as f:
        f.write("[General]\nHost=%s\nMyRootIs=/\nFullRFC959=%d\nTimeout=120\nMaxEntries=0\n"
                % (host, full_rfc959))
    shutil.rmtree(os.path.join(workdir, "DAVIR"), ignore_errors=True)
    start = time.perf_counter()
    proc = subprocess.Popen([binary, "bench.VTR"], cwd=workdir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode("utf-8", "replace")
    code = os.waitstatus_to_exitcode(status)
    report = os.path.join(workdir, "DAVIR", "127.0.0.1")
    entries = 0
    with open(report, "rb") as f:
        for line in f:
            if line.startswith(b"*** END") or line.startswith(b"Root from:") or line.strip() in (b"", b"***"):
                continue
            entries += 1
    return {
        "code": code, "err": err.strip(), "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime, "rss_kb": usage.ru_maxrss, "entries": entries,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dirs", type=int, default=1000)
    ap.add_argument("--files", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--methods", default="stat,port")
    ap.add_argument("--rtt-ms", type=float, default=0.0, help="add this round-trip time with rtt_relay.py")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "vantrel"))
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)

    if not os.path.exists("/usr/sbin/vsftpd"):
        sys.exit("vsftpd is not installed (apt-get install vsftpd)")
    if not os.path.exists(args.binary):
        sys.exit("no vantrel binary at %s: build first (cmake --build build)" % args.binary)

    base = os.path.join(tempfile.gettempdir(), "vantrel-bench")
    os.makedirs(base, exist_ok=True)
    os.chmod(base, 0o755)
    tree = make_tree(base, args.dirs, args.files)
    workdir = tempfile.mkdtemp(prefix="run-", dir=base)
    server, port = start_vsftpd(tree, workdir)
    relay = None
    target = port
    try:
        if args.rtt_ms > 0:
            target = free_port()
            relay = subprocess.Popen(["/usr/bin/python3", RTT_RELAY, "--listen", str(target),
                                      "--server", str(port), "--rtt-ms", str(args.rtt_ms)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_port(target):
                sys.exit("rtt_relay did not start")
        host = "127.0.0.1:%d" % target
        total_entries = args.dirs * (args.files + 1)
        print("tree: %d directories, %d entries; vsftpd on 127.0.0.1:%d%s"
              % (args.dirs + 1, total_entries, port,
                 ", rtt %.0f ms" % args.rtt_ms if args.rtt_ms else ""))
        print("%-6s %8s %8s %8s %10s %9s %8s %s" % ("method", "wall s", "cpu s", "rss MB", "entries/s",
                                                   "B/entry", "entries", "notes"))
        for method in args.methods.split(","):
            walls, cpus, rsss = [], [], []
            notes = ""
            last = None
            for _ in range(args.runs):
                if method == "port":
                    notes = "TIME_WAIT at start %d" % wait_time_wait_clear()
                last = run_vantrel(args.binary, workdir, host, 1 if method == "stat" else 0)
                if last["code"] != 0:
                    print("  run failed (exit %d): %s" % (last["code"], last["err"]))
                walls.append(last["wall"])
                cpus.append(last["cpu"])
                rsss.append(last["rss_kb"])
            wall = statistics.median(walls)
            cpu = statistics.median(cpus)
            rss = statistics.median(rsss)
            entries = last["entries"]
            extra = ""
            if args.rtt_ms:
                extra = " %.2f RTT/dir" % (wall / (args.rtt_ms / 1000.0) / (args.dirs + 1))
            print("%-6s %8.2f %8.2f %8.1f %10.0f %9.0f %8d %s%s" % (
                method, wall, cpu, rss / 1024.0, entries / wall if wall else 0,
                rss * 1024.0 / entries if entries else 0, entries, notes, extra))
            if entries != total_entries:
                print("  expected %d entries" % total_entries)
    finally:
        for p in (relay, server):
            if p is not None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
