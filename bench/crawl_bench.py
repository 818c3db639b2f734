#!/usr/bin/python3
"""Crawl benchmark: a generated tree served by vsftpd on 127.0.0.1, crawled by
vantrel with STAT listings, with LIST listings in active mode (PORT) and in
passive mode (EPSV), each in plain FTP and over explicit TLS (a second
vsftpd on the same tree), and by the peer clients that are installed (lftp,
rclone, ncftpls) with equivalent commands, side by side in the same run.
With --server pyftpdlib the same tree is served by pyftpdlib instead, which
offers MLSD (vsftpd has none), so vantrel's MLSD listings can be timed
beside its LIST ones.

Prints, per client: wall time, the client's user+system CPU time, its peak
resident memory (all three from os.wait4), the CPU time the server spent
serving it and that over the wall time, entries per second, CPU time and
bytes of memory per entry, the entries it found (vantrel's reports, a
peer's output), round trips per directory when --rtt-ms is given; then
each MLSD method beside its LIST form, and vantrel's ratios to the peers,
to its own other settings, and of each TLS method to its plain form,
against the targets (at the program's default Connections unless a target
names another count), and the figures watched without a target: client CPU
per entry, STAT with more sessions over STAT with one, the entries rclone
lost. A client that waits for each answer on n sessions cannot finish
before the server has done its share spread over them, so with srv/wall
near n the server is the limit.

The server's CPU time is the sum over all the sessions of the client:
vsftpd serves each control connection with two processes of its own, and
when the client leaves the session one can be orphaned (on a busy machine
often is: its parent exits first), which takes its time out of the
listener's reaped children; so vsftpd runs under a small reaper, the
subreaper of its processes, that reaps those orphans, and the figure is the
listener's time and its reaped children's plus the reaper's reaped
children's.

    /usr/bin/python3 bench/crawl_bench.py [--dirs 1000] [--files 100] [--runs 3]
        [--million | --one-dir 1000000 [--line-bytes 3900]] [--rtt-ms 20]
        [--server vsftpd | --server pyftpdlib]
        [--methods stat,port,pasv,stat-tls,port-tls,pasv-tls,
                   stat-serial,port-serial,pasv-serial,port-mlsd,pasv-mlsd]
        [--peers lftp,lftp-stat,rclone,rclone-8,ncftpls | --peers none]
        [--connections 4 | --connections 1,4,8]
        [--before OTHER/vantrel]

    --connections      Connections for every vantrel method; a list of
                       counts runs every method once per count, labelled
                       "vantrel port c4" and so on, the counts of a method
                       taking their runs in turn
    --peers            rclone lists with --checkers 1, rclone-8 with
                       --checkers 8 (a connection each); every peer's
                       output is counted against the tree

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
    --server S         what serves the tree: vsftpd (the default), or
                       pyftpdlib (tools/pyftpd_server.py: anonymous, read
                       only, on 127.0.0.1 and a port the system gives it,
                       passive ports from the ephemeral range), which
                       offers MLST in its FEAT and so MLSD. pyftpdlib serves
                       plain FTP only here, so the TLS methods are skipped;
                       ncftpls is too, as pyftpdlib takes LIST -R for a
                       path. Its CPU time is that of its one process.
                       --line-bytes always has pyftpdlib serve its made-up
                       directory, which only LIST and STAT list.
    --rtt-ms 20        every client goes through rtt_relay.py, which adds that
                       round-trip time; use a small tree (--dirs 100 --files 50).
                       The TLS methods are skipped: the relay passes control
                       bytes on a line at a time, which holds a TLS handshake
                       back for good, and rewrites 227/229 replies, which TLS
                       hides from it
    --methods          vantrel's listing methods (default
                       stat,port,pasv,stat-tls,port-tls,pasv-tls, and with
                       --server pyftpdlib stat,port,pasv,port-mlsd,pasv-mlsd,
                       all on the same tree in one run): stat lists with STAT
                       (FullRFC959=1), port in active mode (FullRFC959=0,
                       Passive=0), pasv in passive mode (FullRFC959=0,
                       Passive=1), each with the default ListAhead and Tls=0;
                       port and pasv, and all their forms below, with Mlsd=0,
                       so that they list with LIST even where the server
                       offers MLSD; port-mlsd and pasv-mlsd the same with
                       Mlsd=1 (the default: MLSD where FEAT offers MLST, as
                       pyftpdlib's does; against vsftpd they list with LIST).
                       A method that lists over data connections, run on
                       pyftpdlib, takes one more, untimed, run with the
                       trace on, whose commands show in the notes as the
                       count of MLSD and LIST listings it sent (and whether
                       MLSD fell back to LIST), so an MLSD figure is known
                       to be one. The -mlsd forms are then shown beside
                       their LIST forms as ratios (MLSD / LIST: below 1,
                       MLSD is the cheaper).
                       the -serial forms of the three with ListAhead=0 (one
                       command at a time, so pasv-serial sends no EPSV ahead);
                       the -tls forms of the three with Tls=1 (AUTH TLS, and
                       data connections that resume the control connection's
                       session) and TlsFingerprint pinning the certificate,
                       against the TLS server.
                       A build older than Passive lists pasv in active mode,
                       one older than Mlsd lists the -mlsd forms with LIST.
    --before PATH      another build (the program before a change): every
                       method runs with it too, in turn with --binary run for
                       run on the same tree and server, and a before/after
                       table of wall time, CPU and peak RSS follows

The tree is the root holding --dirs directories of --files empty-but-sized
(sparse) files each (or --one-dir files of its own), so it costs only
inodes; it is cached under $TMPDIR/vantrel-bench. Needs vsftpd (Debian
package vsftpd), or for --server pyftpdlib and --line-bytes pyftpdlib
(python3-pyftpdlib), and a built build/vantrel; peers are Debian packages
lftp, rclone and ncftp, skipped when missing. A C compiler (cc) builds
the launcher and the reaper.

TLS: both servers are written by tools/vsftpd_conf.sh, the TLS one with
--tls and --tls-required (a client that falls back to plain FTP is refused
rather than timed as a TLS one), and vsftpd's require_ssl_reuse, so a data
connection that does not resume the control connection's session gets 522.
Its certificate is a self-signed RSA one made by the openssl command for
the run in the run's directory and removed with it; without openssl the
TLS methods are skipped. After the timed runs of a TLS method one more,
untimed, runs with Trace=1 (and a TraceLen no crawl here reaches, as the log
restarts at that size): its trace gives the full handshakes, the control
connection's and those of data connections that did not resume, shown in
the notes and checked against 1 in the targets. A method and its TLS form
take their runs in turn, as a build and --before do. lftp (peer lftp) also
crawls the TLS server when the TLS methods run, with ftp:ssl-force,
ftp:ssl-allow-anonymous (lftp keeps anonymous logins in the clear without
it) and ssl:verify-certificate off; it resumes the session on its data
connections too.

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
pyftpdlib also closes a data connection first, on its passive port, which
is an ephemeral one: those are counted and waited for.
"""
import argparse
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RTT_RELAY = os.path.join(os.path.dirname(ROOT), "shared", "tools", "rtt_relay.py")
MB = 1024.0 * 1024.0

# What a client does on the served tree; "{port}" is the port to use,
# "{pass}" rclone's obscured password and "{out}" the file its listing goes
# to. data: whether it opens data connections (one per directory), so
# TIME_WAIT matters to it. tls_cmd: the same crawl over TLS, run when the
# TLS methods are. listing: how its output shows the entries it found
# (count_peer_entries), so that one that loses some shows it.
RCLONE = "rclone lsf -R --checkers %d :ftp,host=127.0.0.1,port={port},user=anonymous,pass={pass}: > {out}"
PEERS = {
    "lftp": {"label": "lftp find", "tool": "lftp", "data": True, "listing": "find",
             "cmd": "lftp -c 'open ftp://127.0.0.1:{port}; find /' > {out}",
             # Without ssl-allow-anonymous lftp logs in anonymously in the
             # clear, ssl-force or not.
             "tls_cmd": "lftp -c 'set ftp:ssl-force yes; set ftp:ssl-allow-anonymous yes; "
                        "set ssl:verify-certificate no; open ftp://127.0.0.1:{port}; find /' > {out}"},
    "lftp-stat": {"label": "lftp find STAT", "tool": "lftp", "data": False, "listing": "find",
                  "cmd": "lftp -c 'set ftp:use-stat-for-list true; open ftp://127.0.0.1:{port}; find /' > {out}"},
    # rclone lists with one connection per checker, one directory each.
    "rclone": {"label": "rclone 1 checker", "tool": "rclone", "data": True, "listing": "paths",
               "cmd": RCLONE % 1},
    "rclone-8": {"label": "rclone 8 checkers", "tool": "rclone", "data": True, "listing": "paths",
                 "cmd": RCLONE % 8},
    "ncftpls": {"label": "ncftpls -R", "tool": "ncftpls", "data": False, "listing": "ls-R",
                "cmd": "ncftpls -R ftp://127.0.0.1:{port}/ > {out}"},
}


def count_peer_entries(path, listing):
    """The entries a peer's output names: paths, a line each (rclone lsf);
    find, the same after the root's own line (lftp find); ls-R, the lines of
    its sections less their "dir:" headings and the blank lines between
    them (ncftpls -R). None when there is no output to count."""
    count = 0
    try:
        with open(path, "rb") as f:
            for line in f:
                line = line.rstrip(b"\r\n")
                if not line or (listing == "ls-R" and line.endswith(b":")):
                    continue
                count += 1
    except OSError:
        return None
    return count - 1 if listing == "find" and count else count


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


def start_vsftpd(tree, workdir, name, tls=None):
    """vsftpd on a free port of 127.0.0.1 serving tree, configured by
    tools/vsftpd_conf.sh (the same server the tests run), with AUTH TLS
    required when tls is a (certificate, key) pair; its files go to
    workdir/name."""
    port = free_port()
    pasv_min, pasv_max = passive_ports()
    home = os.path.join(workdir, name)
    os.makedirs(home, exist_ok=True)
    conf = os.path.join(home, "vsftpd.conf")
    log = os.path.join(home, "vsftpd.log")
    options = ["--pasv-ports", "%d-%d" % (pasv_min, pasv_max)]
    if tls is not None:
        # Required, so that a client that falls back to plain FTP fails
        # instead of passing for a TLS crawl.
        options += ["--tls", tls[0], tls[1], "--tls-required"]
    made = subprocess.run(["bash", os.path.join(ROOT, "tools", "vsftpd_conf.sh"), tree, str(port), home] + options,
                          capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit("tools/vsftpd_conf.sh failed: %s" % made.stderr.strip())
    with open(conf, "w") as f:
        # For ncftpls -R: one LIST -R where the server walks the tree.
        f.write(made.stdout + "ls_recurse_enable=YES\n")
    argv = ["/usr/sbin/vsftpd", conf]
    proc = subprocess.Popen(([REAPER] if REAPER else []) + argv, stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    started = wait_port(port)
    # Under the reaper, the listener is its one child once the port answers.
    listening = children_of(proc.pid) if REAPER and started else []
    proc.listener = listening[0] if listening else None
    if not started or (REAPER and proc.listener is None):
        proc.kill()
        proc.wait()
        # The log goes with the run's directory, so it is shown here.
        with open(log) as f:
            sys.exit("vsftpd did not start: %s" % f.read().strip())
    return proc, port


def start_pyftpdlib(tree, workdir, name):
    """tools/pyftpd_server.py on 127.0.0.1 serving tree to anonymous, on the
    port the system gives it (read from its port file, so no other process
    can take the port between its choice and the server's bind); its files
    go to workdir/name."""
    home = os.path.join(workdir, name)
    os.makedirs(home, exist_ok=True)
    port_file = os.path.join(home, "port")
    log = os.path.join(home, "pyftpdlib.log")
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tools", "pyftpd_server.py"), tree,
                             "--port-file", port_file],
                            stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    end = time.time() + 10.0
    while not os.path.exists(port_file) and proc.poll() is None and time.time() < end:
        time.sleep(0.05)
    port = None
    if os.path.exists(port_file):
        with open(port_file) as f:
            port = int(f.read())
    if port is None or not wait_port(port):
        proc.kill()
        proc.wait()
        with open(log) as f:
            sys.exit("pyftpdlib did not start: %s" % f.read().strip())
    return proc, port


def make_certificate(workdir):
    """A self-signed RSA certificate for 127.0.0.1 made for this run, in
    workdir (removed with it): (certificate, key, SHA-256 fingerprint). The
    crawl pins the fingerprint, so the certificate is checked as a user of a
    self-signed server would have it."""
    cert = os.path.join(workdir, "server.pem")
    key = os.path.join(workdir, "server.key")
    # Our own empty config, so that neither the system's openssl.cnf nor
    # OPENSSL_CONF changes what gets made.
    cnf = os.path.join(workdir, "openssl.cnf")
    with open(cnf, "w") as f:
        f.write("[ req ]\ndistinguished_name = name\nprompt = no\n[ name ]\nCN = unused\n")
    made = subprocess.run(["openssl", "req", "-config", cnf, "-x509", "-newkey", "rsa:2048", "-nodes",
                           "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1", "-days", "2",
                           "-addext", "subjectAltName=IP:127.0.0.1"],
                          capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        sys.exit("openssl req failed: %s" % made.stderr.strip())
    out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert],
                         capture_output=True, text=True, timeout=60).stdout
    # "sha256 Fingerprint=AB:CD:..." (OpenSSL 1.1 says "SHA256").
    return cert, key, out.split("=", 1)[1].strip()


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

# vsftpd serves each control connection with two processes of its own, a
# privileged one and its child, the session proper. When the client leaves,
# the parent can exit before its child has (on a busy machine, often), and
# the child, orphaned, goes to init: its CPU time never reaches the
# listener's cutime/cstime, and that much of the server's work goes unseen.
# This reaper starts the server as its child and, as the subreaper of
# everything below it, takes in and reaps those orphans, whose times then
# add to its own cutime/cstime.
REAPER_C = r"""
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
static volatile sig_atomic_t server = 0;
static void forward(int sig) {
    if (server > 0) kill(server, sig);
}
int main(int argc, char** argv) {
    if (argc < 2 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 125;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    server = pid;
    for (;;) {
        int status = 0;
        pid_t done = wait(&status);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return 125;
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}
"""
REAPER = None


def build_helpers(workdir):
    """The launcher and the reaper, compiled into workdir; without a C
    compiler the figures they give are taken the rougher way, with a note."""
    global LAUNCHER, REAPER
    cc = shutil.which("cc") or shutil.which("gcc")
    built = {}
    for name, code in (("launch", LAUNCHER_C), ("reap", REAPER_C)):
        source = os.path.join(workdir, name + ".c")
        binary = os.path.join(workdir, name)
        with open(source, "w") as f:
            f.write(code)
        if cc is not None and subprocess.run([cc, "-O2", "-o", binary, source]).returncode == 0:
            built[name] = binary
    LAUNCHER, REAPER = built.get("launch"), built.get("reap")
    if LAUNCHER is None:
        print("no C compiler: peak RSS figures include the Python interpreter's (about 10 MB)")
    if REAPER is None:
        print("no C compiler: vsftpd's CPU time misses the session processes orphaned when a client leaves")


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


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(v) for v in f.read().split()]
    except OSError:
        return []


def process_cpu(pid):
    """CPU seconds of a process and of the children it has reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # utime, stime, cutime, cstime are fields 14-17; fields[0] is field 3.
    return sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def server_cpu(proc):
    """CPU seconds of a server and of every session process it ran, once
    no session process is left (bounded wait): for vsftpd those the
    listener reaped and those the reaper took in (all of a client's
    sessions, whichever process outlived which); for pyftpdlib, which serves
    every session in its one process, its own."""
    listener = getattr(proc, "listener", None) or proc.pid
    deadline = time.monotonic() + 10.0
    while children_of(listener) or [p for p in children_of(proc.pid) if p != listener]:
        if time.monotonic() > deadline:
            return None  # a session still runs: its time is not counted yet
        time.sleep(0.02)
    total = process_cpu(listener)
    if total is not None and listener != proc.pid:
        orphans = process_cpu(proc.pid)
        total = None if orphans is None else total + orphans
    return total


# Method: FullRFC959, Passive, ListAhead, Tls, Mlsd; None leaves a key to
# its default (STAT lists over the control connection, whatever Passive and
# Mlsd say). Tls is always set, as its default (TLS when offered) would make
# the plain methods TLS ones against a server that offers it; and Mlsd
# wherever listings go over data connections, as its default (MLSD when
# offered) would make the LIST methods MLSD ones.
METHODS = {"stat": (1, None, None, 0, None), "port": (0, 0, None, 0, 0), "pasv": (0, 1, None, 0, 0),
           "stat-serial": (1, None, 0, 0, None), "port-serial": (0, 0, 0, 0, 0), "pasv-serial": (0, 1, 0, 0, 0),
           "stat-tls": (1, None, None, 1, None), "port-tls": (0, 0, None, 1, 0), "pasv-tls": (0, 1, None, 1, 0),
           "port-mlsd": (0, 0, None, 0, 1), "pasv-mlsd": (0, 1, None, 0, 1)}
TLS_SUFFIX = "-tls"
# The program's own Connections, which the targets at its default settings
# are set for.
DEFAULT_CONNECTIONS = 4
MLSD_SUFFIX = "-mlsd"


def is_tls(method):
    return METHODS[method][3] == 1


def vantrel_label(role, method, connections, args):
    """"vantrel port", and "vantrel port c4" when a run compares counts of
    Connections; role is vantrel (--binary) or before (--before)."""
    label = "%s %s" % (role, method)
    return label + " c%d" % connections if len(args.connections) > 1 else label


# The Jsonl key of every Vantrel crawl (--jsonl).
JSONL = 1
# The index of a crawl with Index set (--index): made afresh for each run.
INDEX_FILE = "bench.sqlite"


def run_vantrel(binary, workdir, host, method, timeout_s, pin=None, trace=False, commands=False, connections=None,
                index=False):
    """One crawl, with Connections set when connections is a count; with
    trace, also the TLS handshakes its trace counts; with commands, also
    the listing commands it sent; with index, into a new index, whose size
    and entries it gives."""
    full_rfc959, passive, list_ahead, tls, mlsd = METHODS[method]
    with open(os.path.join(workdir, "bench.VTR"), "w") as f:
        f.write("[General]\nHost=%s\nMyRootIs=/\nFullRFC959=%d\nTimeout=120\nMaxEntries=0\nTls=%d\n"
                % (host, full_rfc959, tls))
        if passive is not None:
            f.write("Passive=%d\n" % passive)
        if list_ahead is not None:
            f.write("ListAhead=%d\n" % list_ahead)
        if mlsd is not None:
            f.write("Mlsd=%d\n" % mlsd)
        if connections is not None:
            f.write("Connections=%d\n" % connections)
        f.write("Jsonl=%d\n" % JSONL)
        if index:
            f.write("Index=%s\n" % INDEX_FILE)
        if tls:
            f.write("TlsFingerprint=%s\n" % pin)
        if trace or commands:
            # The log is emptied when it reaches TraceLen, which would lose
            # the control connection's line: a limit no crawl here reaches.
            # The commands are the protocol's trace (2), the fall-back from
            # MLSD a general line (1).
            f.write("Trace=%d\nTraceLen=2000000\n" % (3 if commands else 1))
    for name in os.listdir(workdir):
        if name.endswith(".DBG"):
            os.unlink(os.path.join(workdir, name))
    shutil.rmtree(os.path.join(workdir, "DAVIR"), ignore_errors=True)
    index_path = os.path.join(workdir, INDEX_FILE)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(index_path + suffix):
            os.unlink(index_path + suffix)
    result = measure([binary, "bench.VTR"], workdir, timeout_s)
    if index:
        result["index_bytes"] = sum(os.path.getsize(index_path + suffix) for suffix in ("", "-wal")
                                    if os.path.exists(index_path + suffix))
        result["index_entries"] = index_entries(index_path)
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
    if trace:
        result["handshakes"] = count_handshakes(workdir)
    if commands:
        result["commands"] = count_listing_commands(workdir)
    return result


def index_entries(path):
    """The entries of the index's crawls that ended as completed, or None."""
    try:
        with sqlite3.connect(path) as db:
            return db.execute("SELECT count(*) FROM entries e JOIN crawls c ON c.id = e.crawl"
                              " WHERE c.outcome = 'completed'").fetchone()[0]
    except Exception:  # noqa: BLE001 - a missing or unreadable index is shown as none
        return None


def count_listing_commands(workdir):
    """(MLSD, LIST, fell back): the listings of the trace in workdir by
    their command (the trace has each command sent on a line of its own),
    and whether MLSD gave way to LIST for the rest of the run."""
    mlsd = listed = 0
    fell_back = False
    for name in os.listdir(workdir):
        if not name.endswith(".DBG"):
            continue
        with open(os.path.join(workdir, name), "rb") as f:
            for line in f:
                if line.startswith(b"    MLSD "):
                    mlsd += 1
                elif line.startswith(b"    LIST "):
                    listed += 1
                elif b"LIST for the rest of the run" in line:
                    fell_back = True
    return mlsd, listed, fell_back


def count_handshakes(workdir):
    """(control, data full, data resumed): the TLS handshakes of the trace in
    workdir, the control connection's (the line that names its certificate)
    and the data connections' as full or resumed."""
    control = full = resumed = 0
    for name in os.listdir(workdir):
        if not name.endswith(".DBG"):
            continue
        with open(os.path.join(workdir, name), "rb") as f:
            for line in f:
                if b"] TLS " in line and b"certificate SHA-256" in line:
                    control += 1
                elif b"] Data TLS " in line:
                    if b"full handshake" in line:
                        full += 1
                    elif b"session resumed" in line:
                        resumed += 1
    return control, full, resumed


def median_of(runs):
    return {
        "wall": statistics.median(r["wall"] for r in runs),
        "cpu": statistics.median(r["cpu"] for r in runs),
        "server_cpu": statistics.median(r["server_cpu"] for r in runs)
        if all(r.get("server_cpu") is not None for r in runs) else None,
        "rss_kb": statistics.median(r["rss_kb"] for r in runs),
        # The fewest, so that a client that lost entries in any run shows it.
        "entries": min((r["entries"] for r in runs if r["entries"] is not None), default=None),
        "entries_runs": [r["entries"] for r in runs],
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
    ap.add_argument("--server", choices=("vsftpd", "pyftpdlib"), default=None,
                    help="what serves the tree (default vsftpd; pyftpdlib offers MLSD)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--methods", default=None,
                    help="vantrel's listing methods to run (default stat,port,pasv,stat-tls,port-tls,pasv-tls; "
                         "with --server pyftpdlib stat,port,pasv,port-mlsd,pasv-mlsd)")
    ap.add_argument("--peers", default=None,
                    help="peer clients to run when installed, or none "
                         "(default lftp,lftp-stat,rclone,rclone-8,ncftpls)")
    ap.add_argument("--rtt-ms", type=float, default=0.0, help="add this round-trip time with rtt_relay.py")
    ap.add_argument("--time-wait-max", type=int, default=2000,
                    help="TIME_WAIT sockets allowed before a run that opens data connections")
    ap.add_argument("--time-wait-limit", type=float, default=90.0, help="longest wait for them, seconds")
    ap.add_argument("--timeout", type=float, default=900.0, help="longest run of one client, seconds")
    ap.add_argument("--connections", default=None, metavar="N[,N...]",
                    help="Connections for every vantrel method, or a list of counts to run each method at "
                         "(default: the program's own, %d)" % DEFAULT_CONNECTIONS)
    ap.add_argument("--jsonl", type=int, choices=(0, 1), default=1,
                    help="Vantrel's Jsonl key: 0 leaves out the JSON Lines report, to see its cost per entry")
    ap.add_argument("--index", action="store_true",
                    help="each vantrel method also runs with Index set (a new index each run), beside the run "
                         "without: the index's cost per entry in client CPU and wall, and its bytes per entry")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "vantrel"))
    ap.add_argument("--before", default=None, metavar="PATH",
                    help="another vantrel build to run next to --binary, with a before/after table")
    args = ap.parse_args()
    global JSONL
    JSONL = args.jsonl
    if args.connections is None:
        args.connections = [None]
    else:
        try:
            args.connections = [int(v) for v in args.connections.split(",")]
        except ValueError:
            ap.error("--connections takes a count or a list of counts: 1,4,8")
        if any(n < 1 for n in args.connections) or len(set(args.connections)) != len(args.connections):
            ap.error("--connections takes counts of at least 1, each once")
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
    if args.line_bytes and args.server == "vsftpd":
        ap.error("--line-bytes has pyftpdlib serve its made-up directory, not vsftpd")
    if args.server is None:
        args.server = "pyftpdlib" if args.line_bytes else "vsftpd"
    if args.methods is None:
        if args.one_dir:
            args.methods = "stat"
        elif args.server == "pyftpdlib":
            args.methods = "stat,port,pasv,port-mlsd,pasv-mlsd"
        else:
            args.methods = "stat,port,pasv,stat-tls,port-tls,pasv-tls"
    if args.peers is None:
        args.peers = "none" if args.one_dir else "lftp,lftp-stat,rclone,rclone-8,ncftpls"
    args.binary = os.path.abspath(args.binary)
    if args.before is not None:
        args.before = os.path.abspath(args.before)

    if args.server == "pyftpdlib":
        try:
            import pyftpdlib  # noqa: F401
        except ImportError:
            sys.exit("pyftpdlib is not installed (apt-get install python3-pyftpdlib)")
    elif not os.path.exists("/usr/sbin/vsftpd"):
        sys.exit("vsftpd is not installed (apt-get install vsftpd)")
    for binary in (args.binary, args.before):
        if binary is not None and not os.path.exists(binary):
            sys.exit("no vantrel binary at %s: build first (cmake --build build)" % binary)
    methods = args.methods.split(",")
    for method in methods:
        if method not in METHODS:
            sys.exit("unknown method %s (known: %s)" % (method, ",".join(METHODS)))
    # TLS methods that cannot run here are left out with a remark.
    remarks = []
    tls_methods = [m for m in methods if is_tls(m)]
    if tls_methods and args.line_bytes:
        sys.exit("the TLS methods need vsftpd, which --line-bytes does not use")
    if args.line_bytes and any(m.endswith(MLSD_SUFFIX) for m in methods):
        sys.exit("the made-up directory of --line-bytes is listed by LIST and STAT only")
    if tls_methods and args.server == "pyftpdlib":
        remarks.append("TLS methods skipped (%s): pyftpdlib serves plain FTP here" % ",".join(tls_methods))
        methods = [m for m in methods if not is_tls(m)]
    elif tls_methods and args.rtt_ms:
        # Checked: the ClientHello waits in the relay for a line end.
        remarks.append("TLS methods skipped (%s): rtt_relay.py passes control bytes on a line at a time and "
                       "rewrites 227/229 replies, which TLS hides, so a TLS crawl through it stalls"
                       % ",".join(tls_methods))
        methods = [m for m in methods if not is_tls(m)]
    elif tls_methods and shutil.which("openssl") is None:
        remarks.append("TLS methods skipped (%s): no openssl command to make a certificate (apt-get install openssl)"
                       % ",".join(tls_methods))
        methods = [m for m in methods if not is_tls(m)]
    args.methods = ",".join(methods)
    with_tls = any(is_tls(m) for m in methods)

    peers = [] if args.peers in ("", "none") else args.peers.split(",")
    for name in peers:
        if name not in PEERS:
            sys.exit("unknown peer %s (known: %s)" % (name, ",".join(PEERS)))
    skipped = [n for n in peers if shutil.which(PEERS[n]["tool"]) is None]
    peers = [n for n in peers if n not in skipped]
    if "ncftpls" in peers and args.server == "pyftpdlib":
        # It would time one listing of the root for a whole tree.
        remarks.append("ncftpls skipped: pyftpdlib takes LIST -R for a path and does not walk the tree")
        peers.remove("ncftpls")
    obscured = ""
    if any(PEERS[n]["tool"] == "rclone" for n in peers):
        obscured = subprocess.run(["rclone", "obscure", "x"], capture_output=True, text=True).stdout.strip()

    base = os.path.join(tempfile.gettempdir(), "vantrel-bench")
    os.makedirs(base, exist_ok=True)
    os.chmod(base, 0o755)
    workdir = tempfile.mkdtemp(prefix="run-", dir=base)
    build_helpers(workdir)
    # The servers a client crawls (plain, or the same tree with TLS): the
    # process and its port.
    servers = {}
    if args.line_bytes:
        servers["plain"] = start_made_up(args.one_dir, args.line_bytes, workdir)
        served_by = "pyftpdlib (lines of %d bytes)" % args.line_bytes
    else:
        tree = make_one_dir(base, args.one_dir) if args.one_dir else make_tree(base, args.dirs, args.files)
        if args.server == "pyftpdlib":
            servers["plain"] = start_pyftpdlib(tree, workdir, "plain")
        else:
            servers["plain"] = start_vsftpd(tree, workdir, "plain")
        served_by = args.server
    certificate = None
    relay = None
    try:
        if with_tls:
            certificate = make_certificate(workdir)
            servers["tls"] = start_vsftpd(tree, workdir, "tls", certificate[:2])
        # The port a client of each server connects to: the relay's, with one.
        targets = {name: port for name, (_, port) in servers.items()}
        if args.rtt_ms > 0:
            targets["plain"] = free_port()
            relay = subprocess.Popen(["/usr/bin/python3", RTT_RELAY, "--listen", str(targets["plain"]),
                                      "--server", str(servers["plain"][1]), "--rtt-ms", str(args.rtt_ms)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_port(targets["plain"]):
                sys.exit("rtt_relay did not start")
        directories = 1 if args.one_dir else args.dirs + 1
        total_entries = args.one_dir if args.one_dir else args.dirs * (args.files + 1)
        print("command: %s" % " ".join(sys.argv))
        print("tree: %d directories, %d entries; %s on 127.0.0.1:%d%s%s; medians of %d runs"
              % (directories, total_entries, served_by, servers["plain"][1],
                 " (with TLS on 127.0.0.1:%d, a self-signed certificate the TLS methods pin)" % servers["tls"][1]
                 if with_tls else "",
                 ", rtt %.0f ms through rtt_relay" % args.rtt_ms if args.rtt_ms else "", args.runs))
        if skipped:
            print("peers not installed, skipped: %s" % ", ".join(skipped))
        for remark in remarks:
            print(remark)
        if args.before:
            print("before: %s\nafter (vantrel): %s" % (args.before, args.binary))

        # Clients that are compared share a group and take their runs in
        # turn, so that a slow spell of a shared machine falls on both: a
        # method with its TLS and MLSD forms, a build with the one before
        # it, a peer with its own TLS crawl.
        # The counts of Connections of one method take their runs in turn
        # too.
        groups = {}
        for m in methods:
            server = "tls" if is_tls(m) else "plain"
            group = groups.setdefault("vantrel " + m.removesuffix(TLS_SUFFIX).removesuffix(MLSD_SUFFIX), [])
            for connections in args.connections:
                for role, binary in (("vantrel", args.binary), ("before", args.before)):
                    if binary is not None:
                        group.append({"label": vantrel_label(role, m, connections, args), "kind": "vantrel",
                                      "role": role, "what": m, "binary": binary, "connections": connections,
                                      "server": server, "data": METHODS[m][0] == 0})
                if args.index:
                    group.append({"label": vantrel_label("index", m, connections, args), "kind": "vantrel",
                                  "role": "index", "what": m, "binary": args.binary, "connections": connections,
                                  "server": server, "data": METHODS[m][0] == 0, "index": True})
        for n in peers:
            group = groups.setdefault("peer " + n, [])
            group.append({"label": PEERS[n]["label"], "kind": "peer", "what": PEERS[n]["cmd"],
                          "listing": PEERS[n]["listing"], "server": "plain", "data": PEERS[n]["data"]})
            if with_tls and "tls_cmd" in PEERS[n]:
                group.append({"label": PEERS[n]["label"] + " TLS", "kind": "peer", "what": PEERS[n]["tls_cmd"],
                              "listing": PEERS[n]["listing"], "server": "tls", "data": PEERS[n]["data"]})
        clients = [c for group in groups.values() for c in group]
        pin = certificate[2] if certificate else None
        results = {}
        for group in groups.values():
            runs = {c["label"]: [] for c in group}
            notes = {c["label"]: [] for c in group}
            for _ in range(args.runs):
                for c in group:
                    if c["data"]:
                        notes[c["label"]].append(wait_time_wait_clear(args.time_wait_max, args.time_wait_limit))
                    server = servers[c["server"]][0]
                    served_before = server_cpu(server)
                    host = "127.0.0.1:%d" % targets[c["server"]]
                    if c["kind"] == "vantrel":
                        run = run_vantrel(c["binary"], workdir, host, c["what"], args.timeout, pin,
                                          connections=c["connections"], index=c.get("index", False))
                    else:
                        out = os.path.join(workdir, "peer.out")
                        cmd = c["what"].format(port=targets[c["server"]], out=out, **{"pass": obscured})
                        run = measure(cmd, workdir, args.timeout, shell=True)
                        run["entries"] = count_peer_entries(out, c["listing"])
                        if os.path.exists(out):
                            os.unlink(out)
                    served_after = server_cpu(server)
                    run["server_cpu"] = (served_after - served_before
                                         if served_before is not None and served_after is not None else None)
                    runs[c["label"]].append(run)
            for c in group:
                label = c["label"]
                results[label] = median_of(runs[label])
                results[label]["kind"] = c["kind"]
                if c["kind"] == "vantrel":
                    results[label].update(role=c["role"], method=c["what"], connections=(
                        c["connections"] if c["connections"] is not None else DEFAULT_CONNECTIONS))
                results[label]["notes"] = (
                    "TIME_WAIT at start %s (passive ports %s)"
                    % tuple("/".join(str(n[i]) for n in notes[label]) for i in (0, 1))
                    if notes[label] else "")
                if c.get("index"):
                    sizes = [r["index_bytes"] for r in runs[label]]
                    results[label]["index_bytes"] = statistics.median(sizes)
                    results[label]["index_entries"] = min(
                        (r["index_entries"] for r in runs[label] if r["index_entries"] is not None), default=None)
                # The handshakes come from one more run, with the trace on,
                # which the timed runs leave off.
                if c["kind"] == "vantrel" and is_tls(c["what"]):
                    traced = run_vantrel(c["binary"], workdir, "127.0.0.1:%d" % targets["tls"], c["what"],
                                         args.timeout, pin, trace=True, connections=c["connections"])
                    control, full, resumed = traced["handshakes"]
                    results[label]["handshakes"] = traced["handshakes"]
                    results[label]["notes"] = " ".join(filter(None, (
                        results[label]["notes"],
                        "traced run: full TLS handshakes %d (control %d + data %d), data resumed %d%s"
                        % (control + full, control, full, resumed,
                           "" if traced["code"] == 0 else ", exit %d" % traced["code"]))))
                # Only a server that offers MLSD leaves a choice of command.
                if c["kind"] == "vantrel" and args.server == "pyftpdlib" and not args.line_bytes and c["data"]:
                    traced = run_vantrel(c["binary"], workdir, "127.0.0.1:%d" % targets["plain"], c["what"],
                                         args.timeout, commands=True, connections=c["connections"])
                    mlsd, listed, fell_back = traced["commands"]
                    results[label]["commands"] = traced["commands"]
                    results[label]["notes"] = " ".join(filter(None, (
                        results[label]["notes"],
                        "traced run: MLSD %d, LIST %d listings%s%s"
                        % (mlsd, listed, ", MLSD fell back to LIST" if fell_back else "",
                           "" if traced["code"] == 0 else ", exit %d" % traced["code"]))))

        # srv/wall: the server's CPU time over the client's wall time. A
        # client that waits for each answer on n sessions cannot go faster
        # than the server's work spread over them, so near n the server is
        # the limit.
        head = "%-22s %8s %8s %8s %8s %8s %10s %8s %8s %8s" % (
            "client", "wall s", "cpu s", "rss MB", "srv cpu", "srv/wall", "entries/s", "cpu us/e", "B/entry",
            "entries")
        if args.rtt_ms:
            head += " %8s" % "RTT/dir"
        print(head + "  notes")
        for label in (c["label"] for c in clients):
            r = results[label]
            entries = r["entries"] if r["entries"] else total_entries
            row = "%-22s %8.2f %8.2f %8.1f %8s %8s %10.0f %8.2f %8.0f %8s" % (
                label, r["wall"], r["cpu"], r["rss_kb"] / 1024.0,
                "%.2f" % r["server_cpu"] if r["server_cpu"] is not None else "-",
                "%.2f" % (r["server_cpu"] / r["wall"]) if r["server_cpu"] is not None and r["wall"] else "-",
                entries / r["wall"] if r["wall"] else 0,
                r["cpu"] * 1e6 / entries if entries else 0, r["rss_kb"] * 1024.0 / entries if entries else 0,
                str(r["entries"]) if r["entries"] is not None else "-")
            if args.rtt_ms:
                row += " %8.2f" % (r["wall"] / (args.rtt_ms / 1000.0) / directories)
            print(row + "  " + r["notes"])
            for failed in r["failed"][:1]:
                print("  a run failed (exit %d): %s" % (failed["code"], failed["err"][:300]))
            if r["entries"] is not None and r["entries"] != total_entries:
                print("  expected %d entries, found %d (runs: %s)" % (
                    total_entries, r["entries"],
                    "/".join("-" if n is None else str(n) for n in r["entries_runs"])))

        if args.before:
            print_before_after(results, args)
        if args.index:
            print_index_cost(results, clients, total_entries)
        print_mlsd_beside_list(results, methods, args)
        print_targets(results, args, directories, total_entries)
    finally:
        for p in [relay] + [proc for proc, _ in servers.values()]:
            if p is not None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def print_index_cost(results, clients, total_entries):
    """Each method with Index set against the same method without: the
    client CPU and the wall time the index adds per entry, and its size."""
    print("\nthe index (Index set, a new file each run) against the same crawl without it:")
    print("  %-22s %12s %12s %10s %10s %12s %10s" % ("method", "cpu us/e +", "wall s +", "wall %", "index MB",
                                                  "B/entry", "entries"))
    for c in clients:
        if not c.get("index"):
            continue
        plain = next((results[o["label"]] for o in clients if o.get("role") == "vantrel" and o["what"] == c["what"]
                      and o["connections"] == c["connections"]), None)
        r = results[c["label"]]
        if plain is None:
            continue
        entries = r["index_entries"] or total_entries
        print("  %-22s %12.2f %12.2f %10.1f %10.1f %12.0f %10s" % (
            c["label"], (r["cpu"] - plain["cpu"]) * 1e6 / entries, r["wall"] - plain["wall"],
            (r["wall"] / plain["wall"] - 1) * 100 if plain["wall"] else 0, r["index_bytes"] / 1e6,
            r["index_bytes"] / entries, "-" if r["index_entries"] is None else str(r["index_entries"])))


def print_before_after(results, args):
    """Each method's medians with --before and with --binary, and their
    ratio (after / before: below 1 is better)."""
    print("before/after:")
    print("  %-16s %-7s %10s %10s %7s" % ("method", "", "before", "after", "ratio"))
    for m in args.methods.split(","):
        for connections in args.connections:
            before = results[vantrel_label("before", m, connections, args)]
            after = results[vantrel_label("vantrel", m, connections, args)]
            name_m = vantrel_label("", m, connections, args).strip()
            for key, name, scale in (("wall", "wall s", 1.0), ("cpu", "cpu s", 1.0),
                                     ("rss_kb", "rss MB", 1 / 1024.0)):
                b, a = before[key] * scale, after[key] * scale
                print("  %-16s %-7s %10.2f %10.2f %7s" % (name_m, name, b, a, "%.2f" % (a / b) if b else "-"))


def print_mlsd_beside_list(results, methods, args):
    """Each -mlsd method's medians over those of its LIST form (below 1,
    MLSD is the cheaper), for vantrel and, with --before, the build before."""
    pairs = [(m, m.removesuffix(MLSD_SUFFIX)) for m in methods if m.endswith(MLSD_SUFFIX)]
    pairs = [(m, plain) for m, plain in pairs if plain in methods]
    if not pairs:
        return
    print("MLSD beside LIST (MLSD / LIST):")
    print("  %-24s %8s %8s %8s %8s" % ("", "wall", "cpu", "srv cpu", "rss"))
    for role in ("vantrel", "before"):
        for connections in args.connections:
            for m, plain in pairs:
                label = vantrel_label(role, m, connections, args)
                mlsd, listed = results.get(label), results.get(vantrel_label(role, plain, connections, args))
                if mlsd is None or listed is None:
                    continue
                ratios = []
                for key in ("wall", "cpu", "server_cpu", "rss_kb"):
                    a, b = mlsd[key], listed[key]
                    ratios.append("%.2f" % (a / b) if a is not None and b else "-")
                print("  %-24s %8s %8s %8s %8s" % (label, *ratios))


def print_targets(results, args, directories, total_entries):
    """vantrel's ratios to the peers and to its own other settings, each
    against its target, at the program's default settings unless a target
    names others; then the figures that are watched but have no target."""
    checks = []
    figures = []

    def check(text, value, limit, at_most, op=None):
        if op is None:
            op = "<=" if at_most else ">="
        ok = {"<=": value <= limit, ">=": value >= limit, "==": value == limit}[op]
        checks.append("  %-56s %7.2f  %s %-6g %s" % (text, value, op, limit, "ok" if ok else "MISSED"))

    def figure(text, value, remark=""):
        figures.append("  %-56s %7.2f  %s" % (text, value, remark))

    def mine(method, connections=DEFAULT_CONNECTIONS):
        for r in results.values():
            if (r["kind"] == "vantrel" and r["role"] == "vantrel" and r["method"] == method
                    and r["connections"] == connections):
                return r
        return None

    crawls = [r for r in results.values() if r["kind"] == "vantrel" and r["role"] == "vantrel"]
    ncftp = results.get("ncftpls -R")
    lftp = results.get("lftp find")
    rclone = results.get("rclone 1 checker")
    rclone8 = results.get("rclone 8 checkers")
    rtt_s = args.rtt_ms / 1000.0
    one_stat = mine("stat", 1)
    for method, vs_ncftp, vs_lftp, vs_rclone, rtt_limit in (("stat", 1.3, 5.0, 2.5, 1.1),
                                                             ("port", 1.3, 3.0, 1.0, 3.3),
                                                             ("pasv", 1.3, 3.0, 1.0, 3.3)):
        r = mine(method)
        if r is None:
            continue
        over_data = METHODS[method][0] == 0
        if args.rtt_ms:
            check("%s: round trips per directory" % method, r["wall"] / rtt_s / directories, rtt_limit, True)
            if over_data and one_stat is not None:
                check("%s: wall / stat c1 wall" % method, r["wall"] / one_stat["wall"], 1.5, True)
            if over_data and rclone8 is not None:
                check("%s: rclone 8 checkers wall / vantrel wall" % method, rclone8["wall"] / r["wall"], 3.0, False)
            # ncftpls -R has the server walk the tree in one listing, which
            # the round trips hardly touch: set for the 1,001-directory tree.
            if not over_data and ncftp is not None:
                if directories >= 1001:
                    check("stat: wall / ncftpls -R wall", r["wall"] / ncftp["wall"], 2.0, True)
                else:
                    figure("stat: wall / ncftpls -R wall", r["wall"] / ncftp["wall"], "(target set for 1,001 dirs)")
            # On the small tree of a round-trip run start-up costs blur the
            # other ratios to the peers.
            continue
        if ncftp is not None:
            check("%s: wall / ncftpls -R wall" % method, r["wall"] / ncftp["wall"], vs_ncftp, True)
        if lftp is not None:
            check("%s: lftp find wall / vantrel wall" % method, lftp["wall"] / r["wall"], vs_lftp, False)
            check("%s: lftp find cpu / vantrel cpu" % method, lftp["cpu"] / r["cpu"], 25.0, False)
        if rclone is not None:
            # "faster than" for PORT: a ratio above 1.
            check("%s: rclone wall / vantrel wall" % method, rclone["wall"] / r["wall"], vs_rclone, False)
            check("%s: rclone cpu / vantrel cpu" % method, rclone["cpu"] / r["cpu"], 10.0, False)
        if over_data and rclone8 is not None:
            check("%s: rclone 8 checkers wall / vantrel wall" % method, rclone8["wall"] / r["wall"], 2.0, False)
    # One directory is all the walk keeps of a --one-dir tree, however long
    # its listing. The largest of a method's counts of Connections.
    rss_limit = 16.0 if total_entries <= 200000 or args.one_dir else 40.0
    for method in args.methods.split(","):
        sizes = [r["rss_kb"] / 1024.0 for r in crawls if r["method"] == method]
        if sizes:
            check("%s: peak RSS MB" % method, max(sizes), rss_limit, True)
    if crawls:
        check("crawls that did not find all %d entries" % total_entries,
              sum(1 for r in crawls if r["entries"] != total_entries), 0, True, "==")
    # What TLS costs each method: its wall time over the plain method's.
    # One full handshake per session, its control connection's: every data
    # connection resumes its session's.
    for method, limit in (("stat-tls", 1.3), ("port-tls", 1.5), ("pasv-tls", 1.5)):
        r = mine(method)
        if r is None:
            continue
        plain = mine(method.removesuffix(TLS_SUFFIX))
        if plain is not None:
            check("%s: wall / %s wall" % (method, plain["method"]), r["wall"] / plain["wall"], limit, True)
        control, full, _ = r["handshakes"]
        check("%s: full TLS handshakes per session (traced)" % method,
              (control + full) / control if control else 0, 1, True, "==")
    for label, r in results.items():
        if r["kind"] == "vantrel" and r["role"] == "vantrel" and not is_tls(r["method"]):
            figure("%s: client cpu us per entry" % label.removeprefix("vantrel "),
                   r["cpu"] * 1e6 / total_entries, "(about 1.3 wanted, reports included)")
    # Whether more STAT sessions gain anything over one.
    for connections in args.connections:
        more = mine("stat", connections)
        if one_stat is not None and more is not None and more is not one_stat:
            figure("stat c%d wall / stat c1 wall" % connections, more["wall"] / one_stat["wall"])
    for label in ("rclone 1 checker", "rclone 8 checkers"):
        peer = results.get(label)
        if peer is not None and peer["entries"] is not None:
            figure("%s: entries lost" % label, total_entries - peer["entries"],
                   "(runs found %s)" % "/".join("-" if n is None else str(n) for n in peer["entries_runs"]))
    if not any(r["connections"] == DEFAULT_CONNECTIONS for r in crawls) and crawls:
        checks.append("  (the targets at the default settings need Connections %d among --connections)"
                      % DEFAULT_CONNECTIONS)
    if checks:
        print("targets:")
        for line in checks:
            print(line)
    if figures:
        print("figures:")
        for line in figures:
            print(line)


if __name__ == "__main__":
    main()
