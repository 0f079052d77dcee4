#!/usr/bin/env python3
"""Serves a folder as real sites' servers do: HTTP/1.1 with keep-alive, byte ranges, and a thread for each
connection. Counts the connections it accepts, so that a benchmark can say how many each download opened.

    link_server.py FOLDER ADDRESS PORT COUNT_FILE [CERTIFICATE]

COUNT_FILE holds the number of connections accepted so far and the number of requests answered, rewritten
with each new one (and there, "0 0", once the server listens). With CERTIFICATE (a PEM file holding the
certificate and its key) it serves HTTPS, as real sites do: each new connection then costs a TLS handshake."""
import http.server
import os
import re
import socketserver
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    extensions_map = dict(
        http.server.SimpleHTTPRequestHandler.extensions_map,
        **{".m3u8": "application/vnd.apple.mpegurl", ".mpd": "application/dash+xml", ".ts": "video/mp2t",
           ".m4s": "video/iso.segment", ".mp4": "video/mp4", ".m4a": "audio/mp4"},
    )

    def log_message(self, *args):
        pass

    def setup(self):
        # The handshake in the connection's own thread: one slow client holds up no other.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def handle_one_request(self):
        self.requestline = ""  # else the connection's end counts its last request again
        super().handle_one_request()
        if self.requestline:
            self.server.count(requests=1)

    def send_head(self):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self.send_error(404)
            return None
        size = os.path.getsize(path)
        start, end = 0, size - 1
        wanted = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
        if wanted and (wanted.group(1) or wanted.group(2)):
            if wanted.group(1):
                start = int(wanted.group(1))
                end = min(int(wanted.group(2)), size - 1) if wanted.group(2) else size - 1
            else:
                start = max(0, size - int(wanted.group(2)))
            if start > end:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return None
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        else:
            self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        f = open(path, "rb")
        f.seek(start)
        self.remaining = end - start + 1
        return f

    def copyfile(self, source, outputfile):
        while self.remaining > 0:
            chunk = source.read(min(self.remaining, 256 * 1024))
            if not chunk:
                break
            outputfile.write(chunk)
            self.remaining -= len(chunk)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256

    def __init__(self, address, count_file, certificate=None):
        super().__init__(address, Handler)
        self.count_file, self.accepted, self.answered, self.lock = count_file, 0, 0, threading.Lock()
        self.tls = None
        if certificate:
            self.tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self.tls.load_cert_chain(certificate)
        self.count()

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is no news

    def count(self, connections=0, requests=0):
        with self.lock:
            self.accepted += connections
            self.answered += requests
            with open(self.count_file + ".new", "w") as f:
                f.write(f"{self.accepted} {self.answered}\n")
            os.replace(self.count_file + ".new", self.count_file)

    def get_request(self):
        connection, address = super().get_request()
        self.count(connections=1)
        if self.tls:
            connection = self.tls.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
        return connection, address


if __name__ == "__main__":
    folder, address, port, count_file = sys.argv[1:5]
    certificate = sys.argv[5] if len(sys.argv) > 5 else None
    os.chdir(folder)
    Server((address, int(port)), count_file, certificate).serve_forever()
