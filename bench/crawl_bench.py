#!/usr/bin/python3
"""Crawl benchmark: a generated tree served by vsftpd on 127.0.0.1, crawled by
vantrel with STAT listings, with LIST listings in active mode (PORT) and in
passive mode (EPSV), and by the peer clients that are installed (lftp,
rclone, ncftpls) with equivalent commands, side by side in the same run.

Prints, per client: wall time, the client's user+system CPU time, its peak
resident memory (all three from os.wait4), the CPU time vsftpd spent serving
it (its session processes, from /proc), entries per second, CPU time and
bytes of memory per entry, round trips per directory when --rtt-ms is given;
then vantrel's ratios to the peers against the targets. A client that waits
for each answer cannot finish before the server has done its share, so the
server's CPU time is the floor under that client's wall time.

    /usr/bin/python3 bench/crawl_bench.py [--dirs 1000] [--files 100] [--runs 3]
        [--million | --one-dir 1000000 [--line-bytes 3900]] [--rtt-ms 20]
        [--methods stat,port,pasv,stat-serial,port-serial,pasv-serial]
        [--peers lftp,lftp-stat,rclone,ncftpls | --peers none]
        [--before OTHER/vantrel]

    --million          the 1,010,000-entry tree (--dirs 10000 --files 100)
    --one-dir N        the root alone, holding N files: one listing as long
                       as a whole tree, which shows whether the client holds
                       it all at once (peak RSS must not grow with N). Runs
                       the stat method and no peers unless told otherwise.
    --line-bytes L     with --one-dir: every listing line L bytes long, its
                       line end not counted (names stay short, the owner and
                       group columns take the rest). Real file names stop at
                       255 bytes, so pyftpdlib serves this directory, made up
                       as it is listed; no files are created.
    --rtt-ms 20        every client goes through rtt_relay.py, which adds that
                       round-trip time; use a small tree (--dirs 100 --files 50)
    --methods          vantrel's listing methods (default stat,port,pasv, all
                       on the same tree in one run): stat lists with STAT
                       (FullRFC959=1), port in active mode (FullRFC959=0,
                       Passive=0), pasv in passive mode (FullRFC959=0,
                       Passive=1), each with the default ListAhead; the
                       -serial forms of the three with ListAhead=0 (one
                       command at a time, so pasv-serial sends no EPSV ahead).
                       A build older than Passive lists pasv in active mode.
    --before PATH      another build (the program before a change): every
                       method runs with it too, in turn with --binary run for
                       run on the same tree and server, and a before/after
                       table of wall time, CPU and peak RSS follows

The tree is the root holding --dirs directories of --files empty-but-sized
(sparse) files each (or --one-dir files of its own), so it costs only
inodes; it is cached under $TMPDIR/vantrel-bench. Needs vsftpd (Debian
package vsftpd), or for --line-bytes pyftpdlib (python3-pyftpdlib), and a
built build/vantrel; peers are Debian packages lftp, rclone and ncftp,
skipped when missing.

TIME_WAIT: vsftpd closes a data connection first, once the listing is sent,
in passive mode as in active, so the TIME_WAIT socket is its own: in active
mode on the ephemeral port it connected from, in passive mode on its passive
port, which the script gives 10,000 ports outside the ephemeral range
(pyftpdlib, for --line-bytes, takes ephemeral ones). A client that closes in
order after the server (Python's ftplib, checked) leaves one per listing that
way, and so does rtt_relay.py, which closes both legs in order (and keeps a
few on its own ephemeral ports). vantrel resets its end once it has read the
server's close, which ends the server's socket too: run directly it leaves
none, in either mode. Many thousands of TIME_WAIT sockets on ephemeral ports
slow the search for a free one, which vsftpd's connect() in active mode and
the client's connect() or listening socket all make; those on the passive
ports cost nothing, as vsftpd reopens a passive port whatever lingers on it.
So before every run of a client that opens data connections (port, pasv and
their -serial forms, lftp, rclone) the script waits (at most
--time-wait-limit seconds) until at most --time-wait-max TIME_WAIT sockets
hold an ephemeral port, and shows the count it started with and, for
comparison, the count on vsftpd's passive ports, which it does not wait for.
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
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RTT_RELAY = os.path.join(os.path.dirname(ROOT), "shared", "tools", "rtt_relay.py")
MB = 1024.0 * 1024.0

# What a client does on the served tree; "{port}" is the port to use and
# "{pass}" rclone's obscured password. data: whether it opens data
# connections (one per directory), so TIME_WAIT matters to it.
PEERS = {
    "lftp": {"label": "lftp find", "tool": "lftp", "data": True,
             "cmd": "lftp -c 'open ftp://127.0.0.1:{port}; find /' > /dev/null"},
    "lftp-stat": {"label": "lftp find STAT", "tool": "lftp", "data": False,
                  "cmd": "lftp -c 'set ftp:use-stat-for-list true; open ftp://127.0.0.1:{port}; find /' > /dev/null"},
    "rclone": {"label": "rclone 1 checker", "tool": "rclone", "data": True,
               "cmd": "rclone lsf -R --checkers 1 :ftp,host=127.0.0.1,port={port},user=anonymous,pass={pass}: "
                      "> /dev/null"},
    "ncftpls": {"label": "ncftpls -R", "tool": "ncftpls", "data": False,
                "cmd": "ncftpls -R ftp://127.0.0.1:{port}/ > /dev/null"},
}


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


def cached_tree(tree, fill):
    """The tree at `tree`, made by fill(tree) unless an earlier run finished
    it (a tree cut short by an interrupted run has no marker, so it is made
    again)."""
    done = tree + ".done"
    if not os.path.exists(done):
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        fill(tree)
        for dirpath, dirnames, filenames in os.walk(tree):
            os.chmod(dirpath, 0o755)
        open(done, "w").close()
    return tree


def make_tree(base, dirs, files):
    def fill(tree):
        for d in range(dirs):
            dpath = os.path.join(tree, "dir%05d" % d)
            os.mkdir(dpath)
            for f in range(files):
                fpath = os.path.join(dpath, "file%04d.dat" % f)
                with open(fpath, "wb") as fh:
                    fh.truncate((d * 7919 + f * 104729) % 1000000)
    return cached_tree(os.path.join(base, "tree-%d-%d" % (dirs, files)), fill)


def make_one_dir(base, files):
    def fill(tree):
        for f in range(files):
            fd = os.open(os.path.join(tree, "file%07d.dat" % f), os.O_WRONLY | os.O_CREAT, 0o644)
            os.ftruncate(fd, (f * 104729) % 1000000)
            os.close(fd)
    return cached_tree(os.path.join(base, "onedir-%d" % files), fill)


# The shortest made-up line: the columns with a one-letter owner and group.
LINE_BYTES_MIN = 60


def listing_line(i, line_bytes):
    """Entry i of the made-up directory: a long-format line of line_bytes
    bytes whose owner and group columns take the length the name does not."""
    size = (i * 104729) % 1000000
    rest = " %10d Mar 14  2021 file%07d.dat" % (size, i)
    pad = max(line_bytes - len("-rw-r--r--   1  ") - len(rest), 2)
    owner = "o" * (pad // 2)
    group = "g" * (pad - pad // 2)
    return "-rw-r--r--   1 %s %s%s\r\n" % (owner, group, rest)


def serve_made_up(port, root, entries, line_bytes):
    """pyftpdlib on 127.0.0.1:port, anonymous, whose root lists `entries`
    made-up files of listing_line; runs until it is signalled."""
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.filesystems import AbstractedFS
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    class MadeUpRoot(AbstractedFS):
        def listdir(self, path):
            # Not a list, so that the server neither sorts nor holds it.
            return range(entries) if path == self.root else []

        def format_list(self, basedir, listing, ignore_err=True):
            for i in listing:
                yield listing_line(i, line_bytes).encode("ascii")

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)
    handler = type("MadeUpHandler", (FTPHandler,), {"authorizer": authorizer, "abstracted_fs": MadeUpRoot})
    server = FTPServer(("127.0.0.1", port), handler)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all())
    server.serve_forever(timeout=0.5, blocking=True, handle_exit=True)


def start_made_up(entries, line_bytes, workdir):
    port = free_port()
    root = os.path.join(workdir, "empty")
    os.makedirs(root, exist_ok=True)
    log = os.path.join(workdir, "pyftpdlib.log")
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve-made-up",
                             str(port), root, str(entries), str(line_bytes)],
                            stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    if not wait_port(port):
        proc.kill()
        sys.exit("pyftpdlib did not start; see %s" % log)
    return proc, port


def ephemeral_ports():
    """The range the kernel takes ports from for connect() and bind(0)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def passive_ports():
    """vsftpd's passive ports: 10,000 outside the ephemeral range (below it,
    or else above it), so that the TIME_WAIT sockets it leaves there take
    nothing from the ports that connect() and bind(0) look through, and can
    be told apart from those."""
    low, high = ephemeral_ports()
    if low - 10000 >= 1024:
        return low - 10000, low - 1
    return high + 1, min(high + 10000, 65535)


def start_vsftpd(tree, workdir):
    port = free_port()
    pasv_min, pasv_max = passive_ports()
    empty = os.path.join(workdir, "empty")
    os.makedirs(empty, exist_ok=True)
    conf = os.path.join(workdir, "vsftpd.conf")
    lines = {
        "listen": "YES", "listen_ipv6": "NO", "listen_address": "127.0.0.1",
        "listen_port": str(port), "background": "NO", "write_enable": "NO",
        "dirlist_enable": "YES", "port_enable": "YES", "pasv_enable": "YES",
        "pasv_min_port": str(pasv_min), "pasv_max_port": str(pasv_max),
        "connect_from_port_20": "NO", "port_promiscuous": "NO", "seccomp_sandbox": "NO",
        "isolate": "NO", "isolate_network": "NO", "secure_chroot_dir": empty,
        "xferlog_enable": "NO", "max_clients": "1000", "max_per_ip": "1000",
        "use_localtime": "NO", "anonymous_enable": "YES", "anon_root": tree,
        "no_anon_password": "YES", "local_enable": "NO",
        # For ncftpls -R: one LIST -R where the server walks the tree.
        "ls_recurse_enable": "YES",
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


def time_wait_count(ports):
    """Sockets in TIME_WAIT whose local port is in ports (low, high)."""
    low, high = ports
    count = 0
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "06" and low <= int(fields[1].rsplit(":", 1)[1], 16) <= high:
                        count += 1
        except OSError:
            pass
    return count


def wait_time_wait_clear(most, limit_s):
    """Waits until at most `most` sockets in TIME_WAIT hold ephemeral ports,
    or limit_s seconds; returns that count at the start and the count on
    vsftpd's passive ports, which is only shown."""
    ephemeral = ephemeral_ports()
    start = time_wait_count(ephemeral)
    end = time.time() + limit_s
    count = start
    while count > most and time.time() < end:
        time.sleep(1)
        count = time_wait_count(ephemeral)
    return start, time_wait_count(passive_ports())


# A child forked from this Python process starts with Python's resident size
# as its peak (the kernel keeps the high-water mark across exec), which would
# hide any client smaller than the interpreter. So clients are started by this
# small launcher, and its own os.wait4 figures of the client come back here.
LAUNCHER_C = r"""
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
    if (argc < 3) return 125;
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 125;
    pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) return 125;
    fprintf(out, "%ld.%06ld %ld.%06ld %ld\n", (long)ru.ru_utime.tv_sec, (long)ru.ru_utime.tv_usec,
            (long)ru.ru_stime.tv_sec, (long)ru.ru_stime.tv_usec, ru.ru_maxrss);
    fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
"""
LAUNCHER = None


def build_launcher(workdir):
    global LAUNCHER
    source = os.path.join(workdir, "launch.c")
    binary = os.path.join(workdir, "launch")
    with open(source, "w") as f:
        f.write(LAUNCHER_C)
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is not None and subprocess.run([cc, "-O2", "-o", binary, source]).returncode == 0:
        LAUNCHER = binary
    else:
        print("no C compiler: peak RSS figures include the Python interpreter's (about 10 MB)")


def measure(argv, cwd, timeout_s, shell=False):
    """Runs one client; wall time, and CPU and peak RSS from wait4."""
    if shell:
        argv = ["/bin/sh", "-c", argv]
    usage_file = None
    if LAUNCHER is not None:
        usage_file = tempfile.NamedTemporaryFile(delete=False)
        usage_file.close()
        argv = [LAUNCHER, usage_file.name] + argv
    err_file = tempfile.TemporaryFile()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=err_file, start_new_session=True)
    timed_out = []

    def kill():
        timed_out.append(True)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass

    timer = threading.Timer(timeout_s, kill)
    timer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    err_file.seek(0)
    err = err_file.read().decode("utf-8", "replace").strip()
    if timed_out:
        err = "killed after %d s. %s" % (timeout_s, err)
    cpu = usage.ru_utime + usage.ru_stime
    rss_kb = usage.ru_maxrss
    if usage_file is not None:
        try:
            with open(usage_file.name) as f:
                user, system, rss = f.read().split()
            cpu = float(user) + float(system)
            rss_kb = int(rss)
        except (OSError, ValueError):
            err = "no figures from the launcher. " + err
        os.unlink(usage_file.name)
    return {
        "code": proc.returncode if not timed_out else -1, "err": err, "wall": wall,
        "cpu": cpu, "rss_kb": rss_kb, "entries": None,
    }


def server_cpu(pid):
    """CPU seconds of a vsftpd listener and the session processes it has
    reaped, once no session process is left (bounded wait)."""
    children = "/proc/%d/task/%d/children" % (pid, pid)
    deadline = time.monotonic() + 10.0
    while True:
        try:
            with open(children) as f:
                if not f.read().strip():
                    break
        except OSError:
            break
        if time.monotonic() > deadline:
            return None  # a session still runs: its time is not counted yet
        time.sleep(0.02)
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # utime, stime, cutime, cstime are fields 14-17; fields[0] is field 3.
    ticks = sum(int(v) for v in fields[11:15])
    return ticks / os.sysconf("SC_CLK_TCK")


# Method: FullRFC959, Passive, ListAhead; None leaves a key to its default
# (STAT lists over the control connection, whatever Passive says).
METHODS = {"stat": (1, None, None), "port": (0, 0, None), "pasv": (0, 1, None),
           "stat-serial": (1, None, 0), "port-serial": (0, 0, 0), "pasv-serial": (0, 1, 0)}


def run_vantrel(binary, workdir, host, method, timeout_s):
    full_rfc959, passive, list_ahead = METHODS[method]
    with open(os.path.join(workdir, "bench.VTR"), "w") as f:
        f.write("[General]\nHost=%s\nMyRootIs=/\nFullRFC959=%d\nTimeout=120\nMaxEntries=0\n"
                % (host, full_rfc959))
        if passive is not None:
            f.write("Passive=%d\n" % passive)
        if list_ahead is not None:
            f.write("ListAhead=%d\n" % list_ahead)
    shutil.rmtree(os.path.join(workdir, "DAVIR"), ignore_errors=True)
    result = measure([binary, "bench.VTR"], workdir, timeout_s)
    # A server on a port other than 21 gives its reports the port in their
    # name; an older build names them after the host alone.
    report = os.path.join(workdir, "DAVIR", host)
    if not os.path.exists(report):
        report = os.path.join(workdir, "DAVIR", host.split(":")[0])
    entries = 0
    try:
        with open(report, "rb") as f:
            for line in f:
                if line.startswith(b"*** END") or line.startswith(b"Root from:") or line.strip() in (b"", b"***"):
                    continue
                entries += 1
    except OSError:
        pass
    result["entries"] = entries
    return result


def median_of(runs):
    return {
        "wall": statistics.median(r["wall"] for r in runs),
        "cpu": statistics.median(r["cpu"] for r in runs),
        "server_cpu": statistics.median(r["server_cpu"] for r in runs)
        if all(r.get("server_cpu") is not None for r in runs) else None,
        "rss_kb": statistics.median(r["rss_kb"] for r in runs),
        "entries": runs[-1]["entries"],
        "failed": [r for r in runs if r["code"] != 0],
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dirs", type=int, default=1000)
    ap.add_argument("--files", type=int, default=100)
    ap.add_argument("--million", action="store_true", help="the 1,010,000-entry tree: --dirs 10000 --files 100")
    ap.add_argument("--one-dir", type=int, default=0, metavar="N",
                    help="the root alone with N files, listed in one reply")
    ap.add_argument("--line-bytes", type=int, default=0, metavar="L",
                    help="with --one-dir: listing lines of L bytes, served by pyftpdlib")
    ap.add_argument("--serve-made-up", nargs=4, default=None, help=argparse.SUPPRESS)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--methods", default=None, help="vantrel's listing methods to run (default stat,port,pasv)")
    ap.add_argument("--peers", default=None,
                    help="peer clients to run when installed, or none (default lftp,lftp-stat,rclone,ncftpls)")
    ap.add_argument("--rtt-ms", type=float, default=0.0, help="add this round-trip time with rtt_relay.py")
    ap.add_argument("--time-wait-max", type=int, default=2000,
                    help="TIME_WAIT sockets allowed before a run that opens data connections")
    ap.add_argument("--time-wait-limit", type=float, default=90.0, help="longest wait for them, seconds")
    ap.add_argument("--timeout", type=float, default=900.0, help="longest run of one client, seconds")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "vantrel"))
    ap.add_argument("--before", default=None, metavar="PATH",
                    help="another vantrel build to run next to --binary, with a before/after table")
    args = ap.parse_args()
    if args.serve_made_up:
        port, root, entries, line_bytes = args.serve_made_up
        serve_made_up(int(port), root, int(entries), int(line_bytes))
        return
    if args.million:
        args.dirs, args.files = 10000, 100
    if args.one_dir < 0 or (args.one_dir and args.million):
        ap.error("--one-dir takes a count of files and does not go with --million")
    if args.line_bytes and (args.line_bytes < LINE_BYTES_MIN or not args.one_dir):
        ap.error("--line-bytes takes a length of at least %d and goes with --one-dir" % LINE_BYTES_MIN)
    if args.methods is None:
        args.methods = "stat" if args.one_dir else "stat,port,pasv"
    if args.peers is None:
        args.peers = "none" if args.one_dir else "lftp,lftp-stat,rclone,ncftpls"
    args.binary = os.path.abspath(args.binary)
    if args.before is not None:
        args.before = os.path.abspath(args.before)

    if args.line_bytes:
        try:
            import pyftpdlib  # noqa: F401
        except ImportError:
            sys.exit("pyftpdlib is not installed (apt-get install python3-pyftpdlib)")
    elif not os.path.exists("/usr/sbin/vsftpd"):
        sys.exit("vsftpd is not installed (apt-get install vsftpd)")
    for binary in (args.binary, args.before):
        if binary is not None and not os.path.exists(binary):
            sys.exit("no vantrel binary at %s: build first (cmake --build build)" % binary)
    for method in args.methods.split(","):
        if method not in METHODS:
            sys.exit("unknown method %s (known: %s)" % (method, ",".join(METHODS)))

    peers = [] if args.peers in ("", "none") else args.peers.split(",")
    for name in peers:
        if name not in PEERS:
            sys.exit("unknown peer %s (known: %s)" % (name, ",".join(PEERS)))
    skipped = [n for n in peers if shutil.which(PEERS[n]["tool"]) is None]
    peers = [n for n in peers if n not in skipped]
    obscured = ""
    if "rclone" in peers:
        obscured = subprocess.run(["rclone", "obscure", "x"], capture_output=True, text=True).stdout.strip()

    base = os.path.join(tempfile.gettempdir(), "vantrel-bench")
    os.makedirs(base, exist_ok=True)
    os.chmod(base, 0o755)
    workdir = tempfile.mkdtemp(prefix="run-", dir=base)
    build_launcher(workdir)
    if args.line_bytes:
        server, port = start_made_up(args.one_dir, args.line_bytes, workdir)
        served_by = "pyftpdlib (lines of %d bytes)" % args.line_bytes
    else:
        tree = make_one_dir(base, args.one_dir) if args.one_dir else make_tree(base, args.dirs, args.files)
        server, port = start_vsftpd(tree, workdir)
        served_by = "vsftpd"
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
        directories = 1 if args.one_dir else args.dirs + 1
        total_entries = args.one_dir if args.one_dir else args.dirs * (args.files + 1)
        print("command: %s" % " ".join(sys.argv))
        print("tree: %d directories, %d entries; %s on 127.0.0.1:%d%s; medians of %d runs"
              % (directories, total_entries, served_by, port,
                 ", rtt %.0f ms through rtt_relay" % args.rtt_ms if args.rtt_ms else "", args.runs))
        if skipped:
            print("peers not installed, skipped: %s" % ", ".join(skipped))
        if args.before:
            print("before: %s\nafter (vantrel): %s" % (args.before, args.binary))

        # Clients that are compared share a group and take their runs in
        # turn, so that a slow spell of a shared machine falls on both.
        groups = []
        for m in args.methods.split(","):
            group = [("vantrel " + m, "vantrel", m, args.binary)]
            if args.before:
                group.append(("before " + m, "vantrel", m, args.before))
            groups.append(group)
        groups += [[(PEERS[n]["label"], "peer", n, None)] for n in peers]
        clients = [c for group in groups for c in group]
        results = {}
        for group in groups:
            runs = {label: [] for label, _, _, _ in group}
            notes = {label: [] for label, _, _, _ in group}
            for _ in range(args.runs):
                for label, kind, what, binary in group:
                    uses_data = ((kind == "vantrel" and METHODS[what][0] == 0)
                                 or (kind == "peer" and PEERS[what]["data"]))
                    if uses_data:
                        notes[label].append(wait_time_wait_clear(args.time_wait_max, args.time_wait_limit))
                    served_before = server_cpu(server.pid)
                    if kind == "vantrel":
                        run = run_vantrel(binary, workdir, host, what, args.timeout)
                    else:
                        cmd = PEERS[what]["cmd"].format(port=target, **{"pass": obscured})
                        run = measure(cmd, workdir, args.timeout, shell=True)
                    served_after = server_cpu(server.pid)
                    run["server_cpu"] = (served_after - served_before
                                         if served_before is not None and served_after is not None else None)
                    runs[label].append(run)
            for label, kind, _, _ in group:
                results[label] = median_of(runs[label])
                results[label]["kind"] = kind
                results[label]["notes"] = (
                    "TIME_WAIT at start %s (passive ports %s)"
                    % tuple("/".join(str(n[i]) for n in notes[label]) for i in (0, 1))
                    if notes[label] else "")

        head = "%-20s %8s %8s %8s %8s %10s %8s %8s %8s" % ("client", "wall s", "cpu s", "rss MB", "srv cpu",
                                                          "entries/s", "cpu us/e", "B/entry", "entries")
        if args.rtt_ms:
            head += " %8s" % "RTT/dir"
        print(head + "  notes")
        for label, _, _, _ in clients:
            r = results[label]
            entries = r["entries"] if r["entries"] is not None else total_entries
            row = "%-20s %8.2f %8.2f %8.1f %8s %10.0f %8.2f %8.0f %8s" % (
                label, r["wall"], r["cpu"], r["rss_kb"] / 1024.0,
                "%.2f" % r["server_cpu"] if r["server_cpu"] is not None else "-",
                entries / r["wall"] if r["wall"] else 0,
                r["cpu"] * 1e6 / entries if entries else 0, r["rss_kb"] * 1024.0 / entries if entries else 0,
                str(r["entries"]) if r["entries"] is not None else "-")
            if args.rtt_ms:
                row += " %8.2f" % (r["wall"] / (args.rtt_ms / 1000.0) / directories)
            print(row + "  " + r["notes"])
            for failed in r["failed"][:1]:
                print("  a run failed (exit %d): %s" % (failed["code"], failed["err"][:300]))
            if r["kind"] == "vantrel" and r["entries"] != total_entries:
                print("  expected %d entries" % total_entries)

        if args.before:
            print_before_after(results, args)
        print_targets(results, args, directories, total_entries)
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


def print_before_after(results, args):
    """Each method's medians with --before and with --binary, and their
    ratio (after / before: below 1 is better)."""
    print("before/after:")
    print("  %-12s %-7s %10s %10s %7s" % ("method", "", "before", "after", "ratio"))
    for m in args.methods.split(","):
        before, after = results["before " + m], results["vantrel " + m]
        for key, name, scale in (("wall", "wall s", 1.0), ("cpu", "cpu s", 1.0),
                                 ("rss_kb", "rss MB", 1 / 1024.0)):
            b, a = before[key] * scale, after[key] * scale
            print("  %-12s %-7s %10.2f %10.2f %7s" % (m, name, b, a, "%.2f" % (a / b) if b else "-"))


def print_targets(results, args, directories, total_entries):
    """vantrel's ratios to the peers, each against its target."""
    checks = []

    def check(text, value, limit, at_most):
        ok = value <= limit if at_most else value >= limit
        checks.append("  %-52s %7.2f  %s %-6g %s" % (text, value, "<=" if at_most else ">=", limit,
                                                     "ok" if ok else "MISSED"))

    ncftp = results.get("ncftpls -R")
    lftp = results.get("lftp find")
    rclone = results.get("rclone 1 checker")
    for method, vs_ncftp, vs_lftp, vs_rclone, rtt_limit in (("stat", 1.3, 5.0, 2.5, 1.1),
                                                             ("port", 2.0, 3.0, 1.0, 3.3)):
        mine = results.get("vantrel " + method)
        if mine is None:
            continue
        if args.rtt_ms:
            rtt = mine["wall"] / (args.rtt_ms / 1000.0) / directories
            check("%s: round trips per directory" % method, rtt, rtt_limit, True)
        elif ncftp is not None:
            check("%s: wall / ncftpls -R wall" % method, mine["wall"] / ncftp["wall"], vs_ncftp, True)
        # The ratios to the peers are targets for the two large trees; on the
        # small tree of a round-trip run start-up costs blur them.
        if args.rtt_ms:
            lftp = rclone = None
        if lftp is not None:
            check("%s: lftp find wall / vantrel wall" % method, lftp["wall"] / mine["wall"], vs_lftp, False)
            check("%s: lftp find cpu / vantrel cpu" % method, lftp["cpu"] / mine["cpu"], 25.0, False)
        if rclone is not None:
            # "faster than" for PORT: a ratio above 1.
            check("%s: rclone wall / vantrel wall" % method, rclone["wall"] / mine["wall"], vs_rclone, False)
            check("%s: rclone cpu / vantrel cpu" % method, rclone["cpu"] / mine["cpu"], 10.0, False)
        # One directory is all the walk keeps of a --one-dir tree, however
        # long its listing.
        rss_limit = 16.0 if total_entries <= 200000 or args.one_dir else 40.0
        check("%s: peak RSS MB" % method, mine["rss_kb"] / 1024.0, rss_limit, True)
    if checks:
        print("targets:")
        for line in checks:
            print(line)


if __name__ == "__main__":
    main()
