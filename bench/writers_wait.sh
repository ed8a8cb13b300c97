#!/usr/bin/env bash
# How long clerks wait to store one row while a large import runs.
#
#   bench/writers_wait.sh PATH/TO/axe [ROWS] [ADDS]
#
# Builds nothing. Makes a payroll database in a temporary directory (no
# rule switched on), starts `axe import` of ROWS generated rows (default
# 20000) and, once it is storing, starts ADDS `axe add` processes (default
# 20) one every 0.1 s. Prints each add's wall time and exit status, then
# the median and the maximum. Needs the sqlite3 command to seed the
# database.
set -euo pipefail

axe=${1:?usage: writers_wait.sh PATH/TO/axe [ROWS] [ADDS]}
rows=${2:-20000}
adds=${3:-20}
[[ -x $axe ]] || { echo "not an executable: $axe" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 command is needed to seed the database" >&2; exit 2; }
axe=$(cd "$(dirname "$axe")" && pwd)/$(basename "$axe")

dir=$(mktemp -d "${TMPDIR:-/tmp}/axe-writers-XXXXXX")
import_pid=
cleanup() {
    [[ -n $import_pid ]] && kill "$import_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

db=$dir/payroll.db
"$axe" init "$db" >/dev/null
{
    echo "BEGIN;"
    echo "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
    echo "INSERT INTO AXT VALUES('02','C2','Auxilio de transporte');"
    for e in $(seq 1 200); do echo "INSERT INTO EMP VALUES('E$e','20200101','QUIN','EMPL','Empleado $e');"; done
    echo "INSERT INTO EMP VALUES('CLERK','20200101','QUIN','EMPL','Clerk');"
    echo "COMMIT;"
} | sqlite3 "$db"

csv=$dir/rows.csv
awk -v n="$rows" 'BEGIN {
    print "EMPLEADO,AUXILIO,F_INI,CUOTA"
    for (i = 0; i < n; i++) printf "E%d,0%d,2026-%02d-%02d,%d\n", i % 200 + 1, i % 2 + 1, i % 12 + 1, i % 28 + 1, 100 + i % 900
}' > "$csv"

# One add with nothing else running: the floor of the figures below (an
# installment no add below repeats, so that none is refused as a duplicate).
start=$(date +%s%N)
"$axe" add --db "$db" --employee CLERK --auxilio 01 --start 2026-06-01 --amount 0.5 >/dev/null
idle_ms=$(( ($(date +%s%N) - start) / 1000000 ))

"$axe" import --db "$db" "$csv" >"$dir/import.out" 2>"$dir/import.err" &
import_pid=$!

stored() { sqlite3 -readonly -cmd ".timeout 10000" "$db" "SELECT COUNT(*) FROM AXE WHERE EMPLEADO <> 'CLERK'"; }

# Started once the import has stored a few hundred rows.
until (( $(stored) >= 300 )); do
    kill -0 "$import_pid" 2>/dev/null || { echo "the import ended early:" >&2; cat "$dir/import.err" >&2; exit 1; }
    sleep 0.05
done

for i in $(seq 1 "$adds"); do
    (
        start=$(date +%s%N)
        set +e
        "$axe" add --db "$db" --employee CLERK --auxilio 01 --start 2026-06-01 --amount "$i" \
            >/dev/null 2>"$dir/add-$i.err"
        status=$?
        end=$(date +%s%N)
        echo "$i $(( (end - start) / 1000000 )) $status" > "$dir/add-$i.time"
    ) &
    sleep 0.1
done

# Wait for the adds only; the import goes on.
while (( $(ls "$dir"/add-*.time 2>/dev/null | wc -l) < adds )); do sleep 0.05; done
import_running=yes
kill -0 "$import_pid" 2>/dev/null || import_running=no
done_rows=$(stored)

echo "add  wait_ms  exit"
sort -n "$dir"/add-*.time | awk '{ printf "%3d  %7d  %4d\n", $1, $2, $3 }'
failed=$(awk '$3 != 0' "$dir"/add-*.time | wc -l)
awk '{ print $2 }' "$dir"/add-*.time | sort -n | awk -v failed="$failed" -v adds="$adds" '
    { v[NR] = $1 }
    END {
        median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "adds: %d, failed: %d, median wait: %d ms, max wait: %d ms\n", adds, failed, median, v[NR]
    }'
for f in "$dir"/add-*.err; do
    if [[ -s $f ]]; then echo "$(basename "$f" .err): $(head -1 "$f")"; fi
done
echo "one add with no import: $idle_ms ms"
echo "import: $done_rows of $rows rows stored when the last add ended (still running: $import_running)"

wait "$import_pid" || true
import_pid=
grep -m1 "^IMPORTED" "$dir/import.out" || cat "$dir/import.err" >&2
