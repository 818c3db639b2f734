#!/usr/bin/python3
# A read-only anonymous FTP server on 127.0.0.1 built on Twisted, for the
# end-to-end tests: it offers PASV but no EPSV, so a client has to fall back
# from the extended passive command. Needs Debian's python3-twisted, so run
# it with /usr/bin/python3.
"""Usage: twisted_ftp_server.py ROOT [--port N | --port-file PATH] [--verbose]

With --port 0 (the default) the system chooses the port; it is printed on
stdout as "PORT <n>" and, with --port-file, written to that file (written to
a temporary name first and renamed, so a reader never sees half a number).
"""
import argparse
import os
import sys

from port_file import announce_port

from twisted.cred.checkers import AllowAnonymousAccess
from twisted.cred.portal import Portal
from twisted.internet import reactor
from twisted.logger import (FilteringLogObserver, LogLevel, LogLevelFilterPredicate,
                            globalLogBeginner, textFileLogObserver)
from twisted.protocols.ftp import FTPFactory, FTPRealm


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    # Twisted would serve a missing root as one that fails every command;
    # a fixture given a wrong path should fail to start instead.
    if not os.path.isdir(args.root):
        sys.exit("twisted_ftp_server.py: %s is not a directory" % args.root)

    # Twisted holds back its log until told where it goes; by default only
    # warnings and errors reach stderr, which the fixture keeps as the log.
    level = LogLevel.info if args.verbose else LogLevel.warn
    globalLogBeginner.beginLoggingTo(
        [FilteringLogObserver(textFileLogObserver(sys.stderr),
                              [LogLevelFilterPredicate(defaultLogLevel=level)])],
        redirectStandardIO=False)

    # Only anonymous can log in, and its shell offers no command that writes.
    portal = Portal(FTPRealm(os.path.abspath(args.root)), [AllowAnonymousAccess()])
    factory = FTPFactory(portal)
    factory.welcomeMessage = "Twisted test server ready."
    factory.timeOut = 60

    listener = reactor.listenTCP(args.port, factory, interface="127.0.0.1")
    port = listener.getHost().port
    announce_port(port, args.port_file)

    # The reactor stops on SIGTERM, which is how the tests end the server.
    reactor.run()


if __name__ == "__main__":
    main()
