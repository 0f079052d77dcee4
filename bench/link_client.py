#!/usr/bin/env python3
"""Times one download inside the client namespace, from its own clock, so that entering the namespace counts for
neither side:
  link_client.py program URL       POST /receive, then GET /state on one kept-alive connection every 10 ms
                                   until "complete"; a look costs well under a millisecond of CPU
  link_client.py plain URL DIR     plain yt-dlp with its defaults, into DIR and a cache of its own
Prints the seconds taken; exits 1 when the download failed."""
import http.client
import json
import os
import subprocess
import sys
import time


def through_program(url):
    connection = http.client.HTTPConnection("127.0.0.1", 7860, timeout=30)
    start = time.monotonic()
    connection.request("POST", "/receive", json.dumps({"url": url}), {"Content-Type": "application/json"})
    reply = connection.getresponse()
    download = json.loads(reply.read())
    if reply.status != 200:
        sys.exit(f"the program answered {reply.status}: {download}")
    while time.monotonic() - start < 300:
        connection.request("GET", "/state?id=" + download["id"])
        state = json.loads(connection.getresponse().read())["state"]
        if state == "complete":
            return time.monotonic() - start
        if state == "failed":
            sys.exit(f"the program failed on {url}")
        time.sleep(0.01)
    sys.exit(f"the program did not finish {url} in 5 minutes")


def plain_ytdlp(url, folder):
    environment = dict(os.environ, HOME=folder)
    start = time.monotonic()
    done = subprocess.run(["yt-dlp", "--ignore-config", "-q", "--no-warnings", "-P", folder, url],
                          env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    if done.returncode != 0:
        sys.exit(f"yt-dlp failed on {url}")
    return time.monotonic() - start


if __name__ == "__main__":
    seconds = through_program(sys.argv[2]) if sys.argv[1] == "program" else plain_ytdlp(sys.argv[2], sys.argv[3])
    print(f"{seconds:.3f}")
