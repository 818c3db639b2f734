#!/usr/bin/python3
# An FTPS server for the fault tests that misbehaves in one chosen way after
# a correct AUTH TLS and login: it cuts a listing's TLS stream without
# close_notify, or it refuses PROT P. One connection, then it exits.
"""Usage: ftps_fault_server.py MODE --cert CERT --key KEY [--port-file PATH]

MODE is cut-data or refuse-prot. The port (chosen by the system, 127.0.0.1)
is printed on stdout as "PORT <n>" and written to --port-file.
"""
import argparse
import socket
import ssl
import sys

from port_file import announce_port

LINE = "-rw-r--r--   1 ftp      ftp            42 Jan 12  2020 file{}.txt\r\n"


def serve(mode, context, control):
    def say(text):
        control.sendall((text + "\r\n").encode())

    reader = None
    say("220 FTPS fault server ready")
    listener = None
    while True:
        if reader is None:
            reader = control.makefile("rb")
        line = reader.readline()
        if not line:
            return
        command = line.decode("latin-1").strip()
        verb = command.split(" ")[0].upper()
        if verb == "AUTH":
            say("234 Proceed with negotiation.")
            reader = None
            control = context.wrap_socket(control, server_side=True)
        elif verb == "USER":
            say("331 Password please.")
        elif verb == "PASS":
            say("230 Logged in.")
        elif verb == "PBSZ":
            say("200 PBSZ=0")
        elif verb == "PROT":
            if mode == "refuse-prot":
                say("534 Protection level not supported.")
            else:
                say("200 Protection set to Private")
        elif verb == "SYST":
            say("215 UNIX Type: L8")
        elif verb == "EPSV":
            listener = socket.create_server(("127.0.0.1", 0))
            say("229 Entering Extended Passive Mode (|||{}|)".format(listener.getsockname()[1]))
        elif verb == "LIST":
            if listener is None:
                say("425 Use EPSV first.")
                continue
            listener.settimeout(10)
            raw, _ = listener.accept()
            listener.close()
            listener = None
            say("150 Here comes the directory listing.")
            data = context.wrap_socket(raw, server_side=True)
            data.sendall("".join(LINE.format(i) for i in range(20)).encode())
            data.sendall(LINE.format(20)[:30].encode())
            # The TCP connection ends, the TLS stream does not: no close_notify.
            data.shutdown(socket.SHUT_RDWR)
            data.close()
            say("226 Directory send OK.")
        elif verb == "QUIT":
            say("221 Goodbye.")
            return
        else:
            say("502 Not here.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["cut-data", "refuse-prot"])
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port-file")
    args = ap.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = socket.create_server(("127.0.0.1", 0))
    announce_port(server.getsockname()[1], args.port_file)
    server.settimeout(60)
    control, _ = server.accept()
    control.settimeout(30)
    try:
        serve(args.mode, context, control)
    except (OSError, ssl.SSLError) as error:
        print("ftps_fault_server: {}".format(error), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
