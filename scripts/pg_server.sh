#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, reached only through a Unix
# socket in its own folder (no TCP port).
#
#   scripts/pg_server.sh start DIR   # DIR new or empty; prints the URI to connect with
#   scripts/pg_server.sh stop DIR    # stops the server and removes DIR
#   scripts/pg_server.sh crash DIR   # stops it at once, as a crash would (DIR kept)
#   scripts/pg_server.sh resume DIR  # starts the server of DIR again
#
# AXE_PG_MAX_CONNECTIONS sets its max_connections (default 300).
# The server runs as an unprivileged user: the caller when not root, else
# `postgres` (made when missing). Local connections are trusted: only the
# owner of DIR can reach its socket. fsync is off (the data is thrown away,
# and a crash of the server alone loses nothing the OS holds); commits are
# synchronous, so that a committed row survives a crash of the server.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [[ -z "$cmd" || -z "$dir" ]]; then
  echo "usage: $0 start|stop|crash|resume DIR" >&2
  exit 2
fi

bindir=""
for d in /usr/lib/postgresql/*/bin; do [ -x "$d/pg_ctl" ] && bindir=$d; done
if [[ -z "$bindir" ]]; then
  echo "pg_server: no PostgreSQL server binaries (install the postgresql package: scripts/bootstrap.sh)" >&2
  exit 1
fi

as_owner=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id -u "$owner" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$owner"
  as_owner=(runuser -u "$owner" --)
fi

start_server() {
  if ! "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c max_connections=${AXE_PG_MAX_CONNECTIONS:-300} -c fsync=off -c full_page_writes=off" \
      start >/dev/null; then
    echo "pg_server: the server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
}

case "$cmd" in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ -n "$(ls -A "$dir")" ]; then
    echo "pg_server: $dir is not empty" >&2
    exit 1
  fi
  chmod 0700 "$dir"
  [ "$(id -u)" -eq 0 ] && chown "$owner" "$dir"
  # The server's user must reach the folder: a folder under a private
  # home of root's would stop it.
  if ! "${as_owner[@]}" test -w "$dir"; then
    echo "pg_server: $owner cannot write to $dir (give a folder under /tmp)" >&2
    exit 1
  fi
  if ! "${as_owner[@]}" "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
      >"$dir/initdb.log" 2>&1; then
    echo "pg_server: initdb failed:" >&2
    cat "$dir/initdb.log" >&2
    exit 1
  fi
  start_server
  echo "postgresql:///postgres?host=$dir&user=postgres"
  ;;
resume)
  dir=$(cd "$dir" && pwd)
  start_server
  ;;
crash)
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
  ;;
stop)
  [ -d "$dir/data" ] && "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop|crash|resume DIR" >&2
  exit 2
  ;;
esac
