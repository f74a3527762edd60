"""Relay-map server for the peer-link tests, on 127.0.0.1 only.

Serves the document in DIR/map.json at any path. The mode in DIR/mode:
  ok   200 with ETag "v1"; 304 when If-None-Match carries it
  500  500 Internal Server Error
  big  200 with 9 MiB of valid JSON
Each request's headers are appended to DIR/requests as one JSON line.
Prints "port N" once it listens.
"""
import http.server
import json
import os
import sys

DIR = sys.argv[1]


def read(name):
    with open(os.path.join(DIR, name), "rb") as f:
        return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(os.path.join(DIR, "requests"), "a") as f:
            f.write(json.dumps(dict(self.headers.items())) + "\n")
        mode = read("mode").decode().strip()
        if mode == "500":
            self.reply(500, b"broken\n")
        elif mode == "big":
            body = b'{"Regions":{},"Pad":"' + b"x" * (9 * 1024 * 1024) + b'"}'
            self.reply(200, body)
        elif self.headers.get("If-None-Match") == '"v1"':
            self.reply(304, b"")
        else:
            self.reply(200, read("map.json"), {"ETag": '"v1"'})

    def reply(self, code, body, headers=None):
        self.send_response(code)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up early (the cut body) are expected


server = Server(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
