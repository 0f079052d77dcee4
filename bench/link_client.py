#!/usr/bin/env python3
"""Times one download inside the client namespace, from its own clock, so that entering the namespace counts for
neither side:
  link_client.py program URL DIR   POST /receive, then GET /state on one kept-alive connection every 10 ms
                                   until "complete"; a look costs well under a millisecond of CPU (DIR unused:
                                   the program saves into its own folder)
  link_client.py plain URL DIR     yt-dlp with its defaults, into DIR and a cache of its own
  link_client.py n8 URL DIR        the same with 8 fragments at once (-N 8)
  link_client.py n16 URL DIR       the same with 16 (-N 16)
  link_client.py aria2c URL DIR    the same with aria2c as the downloader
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
        state = json.loads(connection.getresponse().read())
        if state["state"] == "complete":
            return time.monotonic() - start
        if state["state"] == "failed":
            sys.exit(f"the program failed on {url}: {state.get('message', '')}")
        time.sleep(0.01)
    sys.exit(f"the program did not finish {url} in 5 minutes")


OPTIONS = {"plain": [], "n8": ["-N", "8"], "n16": ["-N", "16"], "aria2c": ["--downloader", "aria2c"]}


def ytdlp(tool, url, folder):
    environment = dict(os.environ, HOME=folder)
    start = time.monotonic()
    command = ["yt-dlp", "--ignore-config", "-q", "--no-warnings", *OPTIONS[tool], "-P", folder, "--", url]
    done = subprocess.run(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        sys.exit(f"yt-dlp ({tool}) failed on {url}: {done.stderr.decode(errors='replace')[-400:]}")
    return time.monotonic() - start


if __name__ == "__main__":
    tool, url, folder = sys.argv[1:4]
    seconds = through_program(url) if tool == "program" else ytdlp(tool, url, folder)
    print(f"{seconds:.3f}")
