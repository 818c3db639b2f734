#!/usr/bin/python3
# A read-only FTP server on 127.0.0.1 (or ::1) for the end-to-end tests,
# serving one directory to anonymous (and optionally one named user). Needs
# Debian's python3-pyftpdlib (and python3-openssl for TLS), so run it with
# /usr/bin/python3.
"""Usage: pyftpd_server.py ROOT [--address A] [--port N | --port-file PATH]
                          [--user U --password P]
                          [--tls-cert CERT --tls-key KEY [--tls-required]
                           [--tls-max-12]]
                          [--max-cons-per-ip N]
                          [--fault reset|silent|421 --fault-at K
                           [--fault-every] [--fault-mid-transfer]]

--address is 127.0.0.1 (the default) or ::1.

With --port 0 (the default) the system chooses the port; it is printed on
stdout as "PORT <n>" and, with --port-file, written to that file (written to
a temporary name first and renamed, so a reader never sees half a number).

With --tls-cert the server offers AUTH TLS, PBSZ and PROT (explicit FTPS).
--tls-required refuses USER and PASS (550) until AUTH has secured the
control connection, and PASV, EPSV, PORT and EPRT until PROT P; without it
plain sessions are served too. --tls-max-12 keeps both connections to TLS
1.2. A data connection need not resume the control connection's session.

--max-cons-per-ip N answers a client's session past the N-th open one from
its address with 421 at the greeting.

--fault injures the K-th listing command (LIST, MLSD, NLST, or STAT with a
path) the server receives, counted over all its sessions, and with
--fault-every every one from the K-th on:
  reset   the control connection is closed with a reset (SO_LINGER 0)
  silent  the session answers nothing more and reads no more commands, but
          keeps its connections open
  421     "421 Service not available, closing control connection." and the
          control connection is closed
The fault replaces the command's reply. With --fault-mid-transfer a listing
over a data connection is sent only in part (the first half of its lines,
at least one), the data connection is closed, and the fault comes in place
of the final reply (the 226); a STAT listing is injured at the command as
without it.
"""
import argparse
import logging
import os
import socket
import struct
import sys

from port_file import announce_port

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

READ_ONLY = "elr"  # change directory, list, retrieve
LISTING_COMMANDS = ("LIST", "MLSD", "NLST", "STAT")
FAULTS = ("reset", "silent", "421")


class FaultPlan:
    """Which listing commands are injured; one count over every session,
    since the server runs all of them in one loop."""

    def __init__(self, kind, at, every):
        self.kind = kind
        self.at = at
        self.every = every
        self.seen = 0

    def strikes(self):
        self.seen += 1
        return self.seen == self.at or (self.every and self.seen > self.at)


def fault_handler(base, plan, mid_transfer):
    """A handler class over `base` that injures the listings `plan` picks."""

    class Faulty(base):
        _silent = False
        # Set while a listing sent in part waits for its final reply.
        _fault_at_end = False

        def _strike(self):
            if plan.kind == "silent":
                self._silent = True
            elif plan.kind == "421":
                self.respond("421 Service not available, closing control connection.")
                self.close_when_done()
            else:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.close()

        def process_command(self, cmd, *args, **kwargs):
            # STAT without a path is the server's status, not a listing, and
            # never comes here.
            if cmd in LISTING_COMMANDS and plan.strikes():
                if mid_transfer and cmd != "STAT":
                    self._fault_at_end = True
                else:
                    return self._strike()
            return super().process_command(cmd, *args, **kwargs)

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if self._fault_at_end:
                whole = b"".join(iter(data.more, b"")) if isproducer else data
                lines = whole.splitlines(keepends=True)
                data, isproducer = b"".join(lines[:max(1, (len(lines) + 1) // 2)]), False
            return super().push_dtp_data(data, isproducer, file, cmd)

        def respond(self, resp, *args, **kwargs):
            if self._silent:
                return
            if self._fault_at_end and not resp.startswith("1"):
                self._fault_at_end = False
                # Out of the data connection's close, which may have called us.
                self.ioloop.call_later(0, self._strike, _errback=self.handle_error)
                return
            super().respond(resp, *args, **kwargs)

        def push(self, s):
            if not self._silent:
                super().push(s)

        def found_terminator(self):
            if self._silent:
                self._in_buffer = []
                self._in_buffer_len = 0
                return
            super().found_terminator()

    return Faulty


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--user")
    ap.add_argument("--password", default="")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--tls-required", action="store_true")
    ap.add_argument("--tls-max-12", action="store_true")
    ap.add_argument("--max-cons-per-ip", type=int, default=0)
    ap.add_argument("--fault", choices=FAULTS)
    ap.add_argument("--fault-at", type=int, default=0)
    ap.add_argument("--fault-every", action="store_true")
    ap.add_argument("--fault-mid-transfer", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    if (args.tls_required or args.tls_max_12 or args.tls_key) and not args.tls_cert:
        ap.error("the TLS options need --tls-cert")
    if (args.fault is None) != (args.fault_at < 1):
        ap.error("--fault and --fault-at K (K from 1) go together")
    if (args.fault_every or args.fault_mid_transfer) and args.fault is None:
        ap.error("--fault-every and --fault-mid-transfer need --fault")

    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.abspath(args.root), perm=READ_ONLY)
    if args.user:
        authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm=READ_ONLY)

    if args.tls_cert:
        # Imported only here: pyftpdlib leaves the TLS handlers out when
        # python3-openssl is missing, and plain servers do not need it.
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler as Base

        class DataHandler(TLS_DTPHandler):
            # pyftpdlib 1.5.7 resets a protected data connection whose
            # client starts the handshake before sending the transfer
            # command, as curl does: an idle data handler that is asked
            # whether it is readable before a transfer closes itself.
            # Readable while the handshake is under way, as in later
            # pyftpdlib releases.
            def readable(self):
                return self._ssl_accepting or super().readable()
    else:
        Base = FTPHandler

    if args.fault:
        Base = fault_handler(Base, FaultPlan(args.fault, args.fault_at, args.fault_every),
                             args.fault_mid_transfer)

    class Handler(Base):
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
    if args.tls_cert:
        Handler.certfile = args.tls_cert
        Handler.keyfile = args.tls_key
        Handler.dtp_handler = DataHandler
        Handler.tls_control_required = args.tls_required
        Handler.tls_data_required = args.tls_required
        if args.tls_max_12:
            from OpenSSL import SSL
            Handler.get_ssl_context().set_max_proto_version(SSL.TLS1_2_VERSION)

    server = FTPServer((args.address, args.port), Handler)
    server.max_cons_per_ip = args.max_cons_per_ip
    port = server.socket.getsockname()[1]
    announce_port(port, args.port_file)

    # SIGTERM keeps its default action: the tests stop the server by PID and
    # there is nothing to save.
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
