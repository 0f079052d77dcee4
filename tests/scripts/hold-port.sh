#!/usr/bin/env bash
# Holds the machine's 127.0.0.1:7860 while the tests that start the program run, as an engineer's own copy of
# the program would: those tests must not need it.
#   hold-port.sh hold PIDFILE      listens (for two hours at most), its pid in PIDFILE
#   hold-port.sh release PIDFILE   ends it
set -euo pipefail
case $1 in
hold)
    rm -f "$2"
    setsid python3 - "$2" </dev/null >/dev/null 2>&1 <<'PY' &
import os, socket, sys, time
s = socket.socket()
try:
    s.bind(("127.0.0.1", 7860))
    s.listen()
    pid = os.getpid()
except OSError:
    pid = 0  # something holds it already, which is the point
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(pid))
os.rename(sys.argv[1] + ".new", sys.argv[1])
if pid:
    time.sleep(7200)
PY
    # Held once the pid is written (0: by another).
    for _ in $(seq 300); do
        [ ! -s "$2" ] || exit 0
        sleep 0.1
    done
    echo "hold-port.sh: could not hold 127.0.0.1:7860" >&2
    exit 1
    ;;
release)
    pid=$(cat "$2" 2>/dev/null || echo 0)
    [ "$pid" = 0 ] || kill "$pid" 2>/dev/null || true
    rm -f "$2"
    ;;
esac
