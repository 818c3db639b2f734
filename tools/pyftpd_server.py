#!/usr/bin/python3
# A read-only FTP server on 127.0.0.1 (or ::1) for the end-to-end tests,
# serving one directory to anonymous (and optionally one named user). Needs
# Debian's python3-pyftpdlib (and python3-openssl for TLS), so run it with
# /usr/bin/python3.
"""Usage: pyftpd_server.py ROOT [--address A] [--port N | --port-file PATH]
                          [--user U --password P]
                          [--tls-cert CERT --tls-key KEY [--tls-required]
                           [--tls-max-12]]

--address is 127.0.0.1 (the default) or ::1.

With --port 0 (the default) the system chooses the port; it is printed on
stdout as "PORT <n>" and, with --port-file, written to that file (written to
a temporary name first and renamed, so a reader never sees half a number).

With --tls-cert the server offers AUTH TLS, PBSZ and PROT (explicit FTPS).
--tls-required refuses USER and PASS (550) until AUTH has secured the
control connection, and PASV, EPSV, PORT and EPRT until PROT P; without it
plain sessions are served too. --tls-max-12 keeps both connections to TLS
1.2. A data connection need not resume the control connection's session.
"""
import argparse
import logging
import os
import sys

from port_file import announce_port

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
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--tls-required", action="store_true")
    ap.add_argument("--tls-max-12", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    if (args.tls_required or args.tls_max_12 or args.tls_key) and not args.tls_cert:
        ap.error("the TLS options need --tls-cert")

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
    port = server.socket.getsockname()[1]
    announce_port(port, args.port_file)

    # SIGTERM keeps its default action: the tests stop the server by PID and
    # there is nothing to save.
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
