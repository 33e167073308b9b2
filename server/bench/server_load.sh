#!/usr/bin/env bash
# Load figures of the real server on a large detection log.
#
# Seeds a database (5 cameras, ROWS passages over the year 2025, plates in
# several formats), starts korvane_server on it and drives it with wrk at 1,
# 8 and 64 keep-alive connections:
#   health  GET /api/health
#   Q1      POST /api/logs/query: one camera's rows containing the plate text "GE50"
#   Q2      POST /api/logs/query: one camera, the last 7 days
# and prints requests/s, p50, p99 and the server's CPU (cores busy, CPU ms per
# request). Then it times storage alone (storage_file_bench) against the same
# SQL in the sqlite3 shell on a warm connection, on the same file.
#
#   server_load.sh [--build DIR] [--rows N] [--seconds S] [--out DIR] [--keep]
#
# The seed is deterministic, so the saved Q1/Q2 answers (OUT/answers/*.json)
# of two builds can be compared byte for byte. As root the whole run happens
# in a network namespace of its own, so port 25025 elsewhere is not disturbed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../../build"
rows=1000000
seconds=10
out=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
server="$build/server/korvane_server"
storage_bench="$build/server/bench/storage_file_bench"
for tool in wrk sqlite3 curl; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$server" ] || { echo "no server at $server" >&2; exit 1; }

if [ "$(id -u)" = 0 ] && [ -z "${KORVANE_LOAD_NETNS:-}" ] && command -v unshare >/dev/null; then
  args=(--build "$build" --rows "$rows" --seconds "$seconds")
  [ -n "$out" ] && args+=(--out "$out")
  [ "$keep" = 1 ] && args+=(--keep)
  exec env KORVANE_LOAD_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "${args[@]}"
fi

work=$(mktemp -d /tmp/korvane-load-XXXXXX)
[ -n "$out" ] || out="$work/out"
mkdir -p "$out/answers"
base=http://127.0.0.1:25025
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ "$keep" = 0 ]; then rm -rf "$work/appdata"; fi
}
trap cleanup EXIT

export APPDATA="$work/appdata" ADMIN_PASSWORD=bench ENCRYPTED_MODELS_DIR="$work/models"
db="$APPDATA/Korvane/korvane.db"

start_server() {
  "$server" 2>>"$work/server.log" >/dev/null &
  pid=$!
  for _ in $(seq 1 300); do
    curl -fs "$base/api/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "server did not start; see $work/server.log" >&2
  exit 1
}
stop_server() {
  kill -INT "$pid"
  wait "$pid" || true
  pid=""
}

# The server creates the schema; the rows go in through the shell afterwards.
start_server
stop_server
started=$(date +%s)
sqlite3 "$db" >/dev/null <<SQL
PRAGMA synchronous = OFF;
INSERT INTO users (username, password_hash) VALUES ('bench', 'x');
INSERT INTO cameras (user_id, name, location, entrance_direction) VALUES
  (1, 'Gate 1', 'North', 'in'), (1, 'Gate 2', 'South', 'in'), (1, 'Gate 3', NULL, 'in'),
  (1, 'Gate 4', 'East', 'in'), (1, 'Gate 5', 'West', 'in');
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows),
h AS (SELECT i, (i * 2654435761) % 4294967291 AS a, ((i + 7919) * 40503) % 2147483647 AS b FROM n),
l AS (SELECT i, a, b,
        char(65 + a % 26) AS l1, char(65 + (a / 26) % 26) AS l2, char(65 + (b / 7) % 26) AS l3,
        char(65 + (b / 181) % 26) AS l4, (a / 677) % 10 AS d1, (b / 4703) % 10 AS d2,
        (a / 6779) % 10 AS d3, (b / 47207) % 10 AS d4 FROM h)
INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, image_paths,
                        plate_image_path, timestamp)
SELECT printf('%d_%d', (1735689600 + i * 31536000 / $rows) * 1000 + i % 1000, i),
       1 + (b / 3) % 5,
       CASE (a / 97) % 20
         WHEN 0 THEN 'UNREADABLE'
         WHEN 1 THEN l1 || l2 || d1 || d2 || l3
         WHEN 2 THEN l1 || ' ' || l2 || l3 || ' ' || d1 || d2 || d3 || d4
         WHEN 3 THEN d1 || d2 || '-' || l1 || l2 || '-' || d3 || d4
         WHEN 4 THEN d1 || d2 || '-' || l1 || l2 || '-' || d3 || d4
         WHEN 5 THEN l1 || l2 || l3 || d1 || d2 || d3 || d4
         WHEN 6 THEN l1 || l2 || l3 || d1 || d2 || d3 || d4
         WHEN 7 THEN l1 || l2 || l3 || d1 || d2 || d3 || d4
         ELSE l1 || l2 || d1 || d2 || d3 || l3 || l4
       END,
       0.5 + (a % 50) / 100.0,
       CASE b % 2 WHEN 0 THEN 'in' ELSE 'out' END,
       '["/data/Korvane/' || (1 + (b / 3) % 5) || '/vehicle_' || i || '.jpg"]',
       '/data/Korvane/plate_' || i || '.jpg',
       datetime(1735689600 + i * 31536000 / $rows, 'unixepoch')
FROM l;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
echo "seeded $rows rows in $(( $(date +%s) - started )) s"

start_server
token=$(curl -fs -H 'Content-Type: application/json' -d '{"username":"admin","password":"bench"}' \
  "$base/api/auth/login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "sign-in failed" >&2; exit 1; }

q2='{"camera_id":3,"start_date":"2025-12-24T00:00:00","end_date":"2025-12-31T00:00:00","limit":100,"offset":0}'
q1='{"camera_id":3,"plate_number":"GE50","limit":100,"offset":0}'
q1_wide='{"plate_number":"GE50","limit":100,"offset":0}'
for name in q1 q2 q1_wide; do
  curl -fs -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "${!name}" \
    "$base/api/logs/query" >"$out/answers/$name.json"
done
echo "answers: $(cd "$out/answers" && sha256sum *.json | awk '{printf "%s %.12s  ", $2, $1}')"

post_script() {  # wrk script for one POST body
  cat >"$work/$1.lua" <<LUA
wrk.method = "POST"
wrk.body = '$2'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
LUA
}
post_script q1 "$q1"
post_script q2 "$q2"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
settle() {  # waits until the server has worked off what the last run queued
  local a b
  for _ in $(seq 1 120); do
    a=$(cpu_ticks); sleep 0.5; b=$(cpu_ticks)
    [ $(( b - a )) -le 2 ] && return 0
  done
}
hz=$(getconf CLK_TCK)
printf '%-8s %5s %11s %9s %9s %8s %12s\n' route conns req/s p50 p99 cores cpu_ms/req | tee "$out/table.txt"
for target in health q1 q2; do
  for conns in 1 8 64; do
    threads=$(( conns < 4 ? conns : 4 ))
    case $target in
      health) extra=("$base/api/health") ;;
      *) extra=(-s "$work/$target.lua" "$base/api/logs/query") ;;
    esac
    settle
    t0=$(cpu_ticks); w0=$(date +%s.%N)
    result=$(wrk -t$threads -c$conns -d${seconds}s --latency "${extra[@]}" 2>&1)
    t1=$(cpu_ticks); w1=$(date +%s.%N)
    rps=$(sed -n 's/^Requests\/sec:[[:space:]]*\([0-9.]*\).*/\1/p' <<<"$result")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$result")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$result")
    bad=$(sed -n 's/.*Non-2xx or 3xx responses:[[:space:]]*\([0-9]*\).*/\1/p' <<<"$result")
    read -r cores per_req < <(awk -v t="$(( t1 - t0 ))" -v hz="$hz" -v w0="$w0" -v w1="$w1" -v r="${rps:-0}" \
      'BEGIN { c = t / hz; printf "%.2f %.3f\n", c / (w1 - w0), (r > 0 ? 1000 * c / (r * (w1 - w0)) : 0) }')
    printf '%-8s %5d %11s %9s %9s %8s %12s%s\n' $target $conns "${rps:-?}" "${p50:-?}" "${p99:-?}" \
      "$cores" "$per_req" "${bad:+  non-2xx: $bad}" | tee -a "$out/table.txt"
  done
done
stop_server

# Storage alone: the storage layer against the same SQL in the shell.
if [ -x "$storage_bench" ]; then
  "$storage_bench" --db="$db" --benchmark_min_time=2 | tee "$out/storage.txt"
fi
shell_run() {  # seconds for one shell run: a warm-up, then N times the SQL in $2
  local n=$1 sql=$2
  {
    echo "PRAGMA cache_size = -64000; PRAGMA temp_store = MEMORY;"
    echo "$sql"
    for _ in $(seq 1 "$n"); do echo "$sql"; done
  } >"$work/shell.sql"
  local t0 t1
  t0=$(date +%s%N)
  sqlite3 "$db" <"$work/shell.sql" >/dev/null
  t1=$(date +%s%N)
  echo $(( t1 - t0 ))
}
shell_ms() {  # milliseconds per run of the SQL on one warm shell connection
  local n=200 base full
  base=$(shell_run 0 "$1")
  full=$(shell_run $n "$1")
  awk -v b="$base" -v f="$full" -v n=$n 'BEGIN { printf "%.3f", (f - b) / 1e6 / n }'
}
columns="p.log_id, p.camera_id, p.plate_number, p.confidence, p.direction, p.image_paths, p.plate_image_path, p.timestamp, c.name AS camera_name, c.location AS camera_location, c.user_id"
join="plate_logs p JOIN cameras c ON c.camera_id = p.camera_id"
q2_where="p.camera_id = 3 AND p.timestamp >= '2025-12-24' AND p.timestamp < '2026-01-01'"
q1_where="p.camera_id = 3 AND p.plate_number LIKE '%GE50%'"
{
  echo "sqlite3 shell, warm connection, same file (ms per page + count):"
  for q in q2 q1; do
    where_var=${q}_where
    where=${!where_var}
    sql="SELECT $columns FROM $join WHERE $where ORDER BY p.timestamp DESC LIMIT 100 OFFSET 0;"
    sql+=" SELECT COUNT(*) FROM plate_logs p WHERE $where;"
    echo "  $q $(shell_ms "$sql")"
  done
  echo "  unread count $(shell_ms "SELECT COUNT(*) FROM notifications WHERE read = 0;")"
} | tee "$out/shell.txt"
echo "results in $out"
