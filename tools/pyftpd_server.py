#!/usr/bin/python3
# A read-only FTP server on 127.0.0.1 (or ::1) for the end-to-end tests,
# serving one directory to anonymous (and optionally one named user). Needs
# Debian's python3-pyftpdlib, so run it with /usr/bin/python3.
"""Usage: pyftpd_server.py ROOT [--address A] [--port N | --port-file PATH]
                          [--user U --password P]

--address is 127.0.0.1 (the default) or ::1.

With --port 0 (the default) the system chooses the port; it is printed on
stdout as "PORT <n>" and, with --port-file, written to that file (written to
a temporary name first and renamed, so a reader never sees half a number).
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

READ_ONLY = "elr"  # change directory, list, retrieve


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--user")
    ap.add_argument("--password", default="")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.abspath(args.root), perm=READ_ONLY)
    if args.user:
        authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm=READ_ONLY)

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "pyftpdlib test server ready."
    # The client and the data connection's address are both the loopback
    # one, so the default refusal of foreign PORT addresses stays on.
    Handler.permit_foreign_addresses = False
    Handler.timeout = 60
    # A refused password is answered at once rather than after the usual
    # delay, so refused-login tests stay quick.
    Handler.auth_failed_timeout = 0

    server = FTPServer((args.address, args.port), Handler)
    port = server.socket.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("PORT %d" % port, flush=True)

    # SIGTERM keeps its default action: the tests stop the server by PID and
    # there is nothing to save.
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
