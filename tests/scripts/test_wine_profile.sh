#!/usr/bin/env bash
# The Windows scripts' start of a Wine profile, with stand-ins for wineboot, wine and wineserver: a suite's
# result is its own exit status, and a profile that never comes up is said as such.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
. "$here/../../scripts/windows/common.sh"

stand_ins=$(mktemp -d)
trap 'rm -rf "$stand_ins"' EXIT
# A stand-in that ends with the status its variable gives, a list of one per call ("1 0": fails, then passes).
stand_in() { # NAME VARIABLE
    cat >"$stand_ins/$1" <<SCRIPT
#!/usr/bin/env bash
calls=\$(cat "$stand_ins/$1.calls" 2>/dev/null || echo 0)
echo \$((calls + 1)) >"$stand_ins/$1.calls"
read -ra statuses <<<"\${$2}"
index=\$((calls < \${#statuses[@]} ? calls : \${#statuses[@]} - 1))
exit "\${statuses[\$index]}"
SCRIPT
    chmod +x "$stand_ins/$1"
}
stand_in wineboot WINEBOOT_ENDS
stand_in wine WINE_ENDS
stand_in wineserver WINESERVER_ENDS
# timeout runs what it is given, as the real one does within its bound.
printf '#!/usr/bin/env bash\nshift\nexec "$@"\n' >"$stand_ins/timeout"
export PATH=$stand_ins:$PATH WINESERVER_ENDS=0
export WINEPREFIX=$stand_ins/prefix

failures=0
# wineboot's statuses, wine's, the status run_in_profile must end with, how many wineboots, a text it says (-:
# none needed).
while read -r wineboot wine expected boots said; do
    rm -f "$stand_ins"/*.calls
    mkdir -p "$WINEPREFIX"
    status=0
    output=$(WINEBOOT_ENDS=${wineboot//,/ } WINE_ENDS=$wine run_in_profile suite.exe 2>&1) || status=$?
    got_boots=$(cat "$stand_ins/wineboot.calls")
    said=${said//_/ }
    [ "$said" != - ] || said=
    if [ "$status" != "$expected" ] || [ "$got_boots" != "$boots" ] || [[ "$output" != *"$said"* ]]; then
        echo "FAILED: wineboot $wineboot, wine $wine: status $status (want $expected), $got_boots wineboots" \
            "(want $boots), said: $output (want: $said)"
        failures=$((failures + 1))
    fi
    # What was said of a suite that passed never claims it failed.
    if [ "$expected" = 0 ] && [[ "$output" == *"ended with"*"suite.exe"* || "$output" == *"suite.exe ended"* ]]; then
        echo "FAILED: a passing suite was said to fail: $output"
        failures=$((failures + 1))
    fi
done <<'CASES'
0   0 0  1 -
1,0 0 0  2 start_1_of_2
0   1 1  1 suite.exe_ended_with_1
1,0 3 3  2 suite.exe_ended_with_3
1,1 0 90 2 never_came_up,_so_suite.exe_did_not_run
CASES
echo "wine profile cases: $failures failed"
[ $failures = 0 ]
