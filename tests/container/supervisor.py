#!/usr/bin/env python3
"""A stand-in for Home Assistant's Supervisor: its services API for MQTT, on port 80 of the test's
own network namespace, where the container's /etc/hosts names it "supervisor".

    supervisor.py TOKEN ANSWER LOG [BROKER_PORT]

ANSWER "mqtt" names a broker core-mosquitto:BROKER_PORT with the add-on's user and password, as
the Mosquitto add-on provides it; "none" answers as the Supervisor does where no add-on provides
the service (HTTP 400). A request without the token is refused (401), as the Supervisor refuses it.
Each request is logged: its path and whether it carried the token. The real Supervisor's answer
carries more (the protocol, the providing add-on) and is reached through its own network."""
import http.server
import json
import sys

token, answer, log = sys.argv[1], sys.argv[2], sys.argv[3]
brokerPort = int(sys.argv[4]) if len(sys.argv) > 4 else 1883


class Supervisor(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        authorised = self.headers.get("Authorization") == f"Bearer {token}"
        with open(log, "a") as file:
            file.write(f"{self.path} {'token' if authorised else 'no token'}\n")
        if not authorised:
            self.reply(401, {"result": "error", "message": "Unauthorized"})
        elif self.path != "/services/mqtt":
            self.reply(404, {"result": "error", "message": "Not found"})
        elif answer == "none":
            self.reply(400, {"result": "error", "message": "No mqtt service available"})
        else:
            self.reply(200, {"result": "ok", "data": {
                "addon": "core_mosquitto", "host": "core-mosquitto", "port": brokerPort, "ssl": False,
                "protocol": "3.1.1", "username": "addons", "password": "service secret"}})

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *arguments):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", 80), Supervisor).serve_forever()
