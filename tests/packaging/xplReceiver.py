#!/usr/bin/env python3
"""An xPL application on loopback for the installer's test: xplReceiver.py SECONDS

Announces itself to the hub at 127.0.0.1:3865 until its own heartbeat comes back (then it prints
"registered"), and announces itself no more: the hub must keep it from then on. Then prints each
message it receives as "schema name=value ...", one line each, until SECONDS have passed since its
start or a message with "last=yes" came. Exit code 0, or 1 when the hub never answered."""

import socket
import sys
import time

HUB = ("127.0.0.1", 3865)
SOURCE = "kelbrin-test.receiver"


def heartbeat(port):
    # An interval of 5 minutes: the hub keeps the client for 10, longer than the test runs.
    return (f"xpl-stat\n{{\nhop=1\nsource={SOURCE}\ntarget=*\n}}\nhbeat.app\n{{\ninterval=5\nport={port}\n"
            "remote-ip=127.0.0.1\n}\n").encode()


def parse(datagram):
    """The schema and the body's name=value lines of a message, or None for what is no message."""
    lines = datagram.decode(errors="replace").split("\n")
    try:
        schema = lines[lines.index("}") + 1]
        body = lines[lines.index("{", lines.index("}")) + 1:]
    except (ValueError, IndexError):
        return None
    return schema, body[:body.index("}")] if "}" in body else body


def main():
    deadline = time.monotonic() + float(sys.argv[1])
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind(("127.0.0.1", 0))
    port = receiver.getsockname()[1]
    receiver.settimeout(0.5)
    registered = False
    while time.monotonic() < deadline:
        if not registered:
            receiver.sendto(heartbeat(port), HUB)
        try:
            datagram = receiver.recv(2048)
        except socket.timeout:
            continue
        message = parse(datagram)
        if message is None:
            continue
        schema, body = message
        if not registered:
            registered = schema == "hbeat.app" and f"port={port}" in body
            if registered:
                print("registered", flush=True)
            continue
        print(" ".join([schema] + body), flush=True)
        if "last=yes" in body:
            return 0
    return 0 if registered else 1


if __name__ == "__main__":
    sys.exit(main())
