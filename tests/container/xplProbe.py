#!/usr/bin/env python3
"""An xPL application of the test's own, on this computer's loopback.

    xplProbe.py client LOG SECONDS   announces itself to the hub until it hears its own heartbeat
                                     back, then no more; logs "heard SCHEMA from SOURCE" for each
                                     message it receives, for SECONDS at most
    xplProbe.py send SOURCE SCHEMA NAME=VALUE...   sends one xpl-trig to the hub
"""
import socket
import sys
import time

HUB = ("127.0.0.1", 3865)


def message(kind, source, schema, values):
    body = "".join(f"{name}={value}\n" for name, value in values)
    return f"{kind}\n{{\nhop=1\nsource={source}\ntarget=*\n}}\n{schema}\n{{\n{body}}}\n".encode()


def parsed(datagram):
    lines = datagram.decode(errors="replace").split("\n")
    source = next((line[7:] for line in lines if line.startswith("source=")), "?")
    end = lines.index("}") if "}" in lines else len(lines)
    schema = lines[end + 1] if end + 1 < len(lines) else "?"
    return schema, source


def client(log, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    name = f"kelbrin-probe.p{port}"
    beat = message("xpl-stat", name, "hbeat.app", [("interval", 5), ("port", port), ("remote-ip", "127.0.0.1")])
    sock.settimeout(0.5)
    heardOwn = False
    end = time.monotonic() + seconds
    with open(log, "a", buffering=1) as out:
        out.write(f"probe {name}\n")
        while time.monotonic() < end:
            if not heardOwn:
                sock.sendto(beat, HUB)
            try:
                datagram = sock.recv(2048)
            except socket.timeout:
                continue
            schema, source = parsed(datagram)
            if source == name and schema == "hbeat.app" and not heardOwn:
                heardOwn = True
                out.write("heard own heartbeat\n")
            out.write(f"heard {schema} from {source}\n")


def send(source, schema, pairs):
    values = [pair.split("=", 1) for pair in pairs]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.sendto(message("xpl-trig", source, schema, values), HUB)


if sys.argv[1] == "client":
    client(sys.argv[2], float(sys.argv[3]))
else:
    send(sys.argv[2], sys.argv[3], sys.argv[4:])
