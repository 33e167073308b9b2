#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recognition server; with a
# display ($DISPLAY or $WAYLAND_DISPLAY) it also starts the operator
# application, which signs in to the server on its own, and stops the server
# when the application closes.
#
# Administrator credentials, the first that sets ADMIN_PASSWORD: the
# environment; the project's .env file; the pair kept in
# ${XDG_CONFIG_HOME:-~/.config}/Korvane/admin.env (folder 0700, file 0600),
# created with a random password on the first run. Both programs get the pair
# through their environment; the password is never printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF

# The database lives under APPDATA; on Linux default it to the user's data folder.
export APPDATA=${APPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}

# KEY=VALUE lines of a file, the two keys only (the file is data, not a script).
read_admin_pair() {
  local key value
  while IFS="=" read -r key value || [ -n "$key" ]; do
    key=${key#export }
    value=${value%$'\r'}
    case "$value" in \"*\") value=${value:1:-1} ;; \'*\') value=${value:1:-1} ;; esac
    case "$key" in
      ADMIN_USERNAME) [ -n "${ADMIN_USERNAME:-}" ] || export ADMIN_USERNAME="$value" ;;
      ADMIN_PASSWORD) export ADMIN_PASSWORD="$value" ;;
    esac
  done < "$1"
}

if [ -z "${ADMIN_PASSWORD:-}" ] && [ -f .env ]; then
  read_admin_pair .env
fi
if [ -z "${ADMIN_PASSWORD:-}" ]; then
  config_dir=${XDG_CONFIG_HOME:-$HOME/.config}/Korvane
  admin_file=$config_dir/admin.env
  if [ ! -f "$admin_file" ]; then
    (
      umask 077
      mkdir -p "$config_dir"
      chmod 700 "$config_dir"
      password=$(head -c 24 /dev/urandom | base64 | tr -d '\n' | tr '+/' '-_')
      tmp=$(mktemp "$config_dir/admin.env.XXXXXX")
      printf 'ADMIN_USERNAME=%s\nADMIN_PASSWORD=%s\n' "${ADMIN_USERNAME:-admin}" "$password" > "$tmp"
      mv "$tmp" "$admin_file"
    )
    echo "run.sh: created an administrator password, kept in $admin_file (readable by you only)"
  fi
  chmod 600 "$admin_file"
  read_admin_pair "$admin_file"
fi
export ADMIN_USERNAME=${ADMIN_USERNAME:-admin}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; starting the server only"
  exec build/server/korvane_server
fi

build/server/korvane_server &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 1 100); do
  if curl -fs -o /dev/null http://127.0.0.1:25025/api/health; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run.sh: the server did not start" >&2
    exit 1
  fi
  sleep 0.1
done
build/operator_app/korvane_operator
