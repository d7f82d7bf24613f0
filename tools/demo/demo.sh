#!/usr/bin/env bash
# The launcher from end to end on this machine, with nothing outside it:
#   1. a small demo game is published with qvpack into a temporary CDN folder,
#      signed with $QV_DEMO_KEY when it is set;
#   2. nginx on a free loopback port serves that CDN and answers the notice
#      request (POST /) with the address of the channel's manifest;
#   3. the launcher (the window when a display is there, capped at 1 MiB/s so
#      that its download can be watched for a few seconds; else --console)
#      installs the game into a temporary game root, starts it, and the demo
#      shows what the game received;
#   4. a second release with a few changes is published and the launcher runs
#      again: it fetches only those;
#   5. nginx is stopped and a short summary is printed.
# Everything lives in one temporary folder (HOME, XDG folders, CDN, game root),
# removed at the end unless QV_DEMO_KEEP=1. Only the nginx process started
# here is stopped. Called by `./run demo` after the build; the build folder is
# $QV_DEMO_BUILD (default build/); the launcher is $QV_DEMO_LAUNCHER (default
# the build's), which `./run demo` builds with the public key of $QV_DEMO_KEY.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${QV_DEMO_BUILD:-$ROOT/build}
BIN=$BUILD/bin
CHANNEL=demo
LAUNCHER_TIMEOUT=${QV_DEMO_TIMEOUT:-120}
LAUNCHER=${QV_DEMO_LAUNCHER:-$BIN/zelk-launcher}
SIGN=()
[ -n "${QV_DEMO_KEY:-}" ] && SIGN=(--sign "$QV_DEMO_KEY" --expires-days 7)

if [ ! -x "$LAUNCHER" ]; then
    echo "demo: $LAUNCHER is missing; build first (./run demo does)" >&2
    exit 1
fi
for program in qvpack demo-game; do
    if [ ! -x "$BIN/$program" ]; then
        echo "demo: $BIN/$program is missing; build first (./run demo does)" >&2
        exit 1
    fi
done
NGINX=$(command -v nginx || true)
[ -x /usr/sbin/nginx ] && NGINX=/usr/sbin/nginx
if [ -z "$NGINX" ]; then
    echo "demo: nginx is not installed (./run deps installs it)" >&2
    exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelk-demo.XXXXXX")
# nginx's workers may run as another user: the CDN must be readable.
chmod 755 "$WORK"
NGINX_PID=""

stop_nginx() {
    [ -n "$NGINX_PID" ] || return 0
    if kill -0 "$NGINX_PID" 2>/dev/null; then
        kill -TERM "$NGINX_PID" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$NGINX_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$NGINX_PID" 2>/dev/null || true
    fi
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
}

cleanup() {
    local code=$?
    stop_nginx
    if [ "${QV_DEMO_KEEP:-0}" = 1 ]; then
        echo "demo: kept $WORK"
    else
        rm -rf "$WORK"
    fi
    exit $code
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n== %s\n' "$*"; }

# ---- The demo game's releases ---------------------------------------------------

# Bytes that do not compress, so the download shows some progress.
noise() {  # noise FILE KIB
    head -c $(( $2 * 1024 )) /dev/urandom > "$1"
}

make_release_1() {
    local dir=$WORK/release
    mkdir -p "$dir/data/maps" "$dir/data/sounds"
    cp "$BIN/demo-game" "$dir/vmrx_game.exe"
    printf 'difficulty=normal\nlanguage=zh-CN\n' > "$dir/data/config.ini"
    printf 'Welcome, commander.\n' > "$dir/data/motd.txt"
    noise "$dir/data/maps/harbour.map" 768
    noise "$dir/data/maps/ridge.map" 512
    noise "$dir/data/sounds/theme.ogg" 1024
    noise "$dir/data/textures.pak" 8192
}

# Release 2: one changed setting, one new map, one changed sound; the rest stays.
make_release_2() {
    local dir=$WORK/release
    printf 'difficulty=hard\nlanguage=zh-CN\n' > "$dir/data/config.ini"
    noise "$dir/data/maps/canyon.map" 256
    noise "$dir/data/sounds/theme.ogg" 3072
}

publish() {  # publish VERSION
    "$BIN/qvpack" publish --game "$WORK/release" --out "$WORK/cdn" --channel "$CHANNEL" --version "$1" \
        ${SIGN[@]+"${SIGN[@]}"}
}

# ---- nginx: the CDN and the notice endpoint ----------------------------------------

port_is_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start_nginx() {
    local conf=$WORK/nginx/nginx.conf attempt port
    mkdir -p "$WORK/nginx/tmp"
    for attempt in $(seq 20); do
        port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
        port_is_free "$port" || continue
        {
            echo "daemon off;"
            echo "master_process off;"
            [ "$(id -u)" -eq 0 ] && echo "user root;"
            echo "pid \"$WORK/nginx/nginx.pid\";"
            echo "error_log \"$WORK/nginx/error.log\" warn;"
            echo "events { worker_connections 256; }"
            echo "http {"
            echo "  default_type application/octet-stream;"
            echo "  log_format demo '\$request_method \$uri \$status \$body_bytes_sent \"\$http_range\"';"
            echo "  access_log \"$WORK/nginx/access.log\" demo;"
            for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path \"$WORK/nginx/tmp/$t\";"; done
            echo "  tcp_nopush off;"
            echo "  server {"
            echo "    listen 127.0.0.1:$port;"
            echo "    root \"$WORK/cdn\";"
            echo "    location / { }"
            echo "    location = / {"
            echo "      default_type application/json;"
            echo "      return 200 '{\"resdata\":[{\"Type\":\"resource\",\"URL\":\"http://127.0.0.1:$port/$CHANNEL/version.txt\"}]}';"
            echo "    }"
            echo "  }"
            echo "}"
        } > "$conf"
        "$NGINX" -p "$WORK/nginx/" -c "$conf" -e "$WORK/nginx/error.log" >"$WORK/nginx/nginx.out" 2>&1 &
        NGINX_PID=$!
        for _ in $(seq 100); do
            if ! kill -0 "$NGINX_PID" 2>/dev/null; then break; fi
            if ! port_is_free "$port"; then
                PORT=$port
                return 0
            fi
            sleep 0.05
        done
        stop_nginx
    done
    echo "demo: nginx did not start:" >&2
    cat "$WORK/nginx/error.log" "$WORK/nginx/nginx.out" >&2 2>/dev/null || true
    return 1
}

# ---- The launcher ------------------------------------------------------------------

GAME_ROOT=$WORK/game/
DATA_ROOT=$WORK/data/VMRX_PC/Zelk/

prepare_user() {
    mkdir -p "$WORK/home" "$WORK/config" "$WORK/run" "$DATA_ROOT" "$GAME_ROOT"
    chmod 700 "$WORK/run"
    printf '%s' "$GAME_ROOT" > "$DATA_ROOT/game_root.txt"
}

run_launcher() {  # run_launcher LABEL
    local mode=console code=0
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then mode=window; fi
    local args=("NOTICE_SERVER=127.0.0.1:$PORT")
    # The window's download lasts long enough to be watched; the console's
    # progress line shows it as it goes anyway.
    if [ "$mode" = console ]; then args=(--console --yes "${args[@]}"); else args+=("LIMIT_RATE=1M"); fi
    rm -f "$GAME_ROOT/demo_game_started.txt"
    echo "zelk-launcher ${args[*]}   ($mode; game root $GAME_ROOT)"
    # The launcher's own world: nothing of the real home is read or written.
    env HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" \
        XDG_RUNTIME_DIR="$WORK/run" \
        timeout --kill-after=5 "$LAUNCHER_TIMEOUT" "$LAUNCHER" "${args[@]}" </dev/null || code=$?
    if [ "$code" -ne 0 ]; then
        echo "demo: the launcher ended with code $code ($1)" >&2
        return 1
    fi
    # The game runs detached from the launcher; its report shows it started.
    for _ in $(seq 200); do
        [ -f "$GAME_ROOT/demo_game_started.txt" ] && break
        sleep 0.05
    done
    if [ ! -f "$GAME_ROOT/demo_game_started.txt" ]; then
        echo "demo: the game did not report its start ($1)" >&2
        return 1
    fi
    echo "-- what the game received:"
    sed 's/^/   /' "$GAME_ROOT/demo_game_started.txt"
}

# Bytes of the package requests in the CDN log after line $1.
fetched_bytes_since() {
    awk -v from="$1" 'NR > from && $2 ~ /qv_game\.qvpkg$/ && ($3 == 200 || $3 == 206) { bytes += $4 }
                      END { printf "%d\n", bytes }' "$WORK/nginx/access.log"
}

# Entries of the channel's manifest published with version $1: the files a
# launcher that has the previous release must fetch.
manifest_entries() {
    awk -F= -v v="$1" 'v == "" || $3 == v { n++ } END { printf "%d\n", n }' "$WORK/cdn/$CHANNEL/version.txt"
}

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

log_lines() { wc -l < "$WORK/nginx/access.log" 2>/dev/null || echo 0; }

# ---- The run -------------------------------------------------------------------------

START=$(date +%s.%N)

step "Release 1.0.0 of the demo game"
make_release_1
publish 1.0.0
step "nginx on loopback: the CDN and the notice server"
start_nginx
echo "nginx (pid $NGINX_PID) on 127.0.0.1:$PORT, CDN $WORK/cdn"
prepare_user

step "First start: the launcher installs the game and starts it"
before=$(log_lines)
t0=$(date +%s.%N)
run_launcher "first start"
t1=$(date +%s.%N)
files1=$(manifest_entries "")
bytes1=$(fetched_bytes_since "$before")

step "Release 1.0.1: one changed setting, one new map, one changed sound"
make_release_2
publish 1.0.1

step "Second start: the launcher fetches only what changed"
before=$(log_lines)
t2=$(date +%s.%N)
run_launcher "second start"
t3=$(date +%s.%N)
files2=$(manifest_entries 1.0.1)
bytes2=$(fetched_bytes_since "$before")

step "Stopping nginx"
stop_nginx
echo "stopped"

END=$(date +%s.%N)
step "Summary"
installed=$(find "$GAME_ROOT" -type f ! -name 'demo_game_started.txt' ! -name '*.t' | wc -l)
printf '  first start:  %d files, %d bytes fetched, %s s\n' "$files1" "$bytes1" "$(seconds "$t0" "$t1")"
printf '  second start: %d files, %d bytes fetched, %s s\n' "$files2" "$bytes2" "$(seconds "$t2" "$t3")"
printf '  game root:    %d files installed\n' "$installed"
if [ ${#SIGN[@]} -gt 0 ]; then
    printf '  signed:       releases accepted by the launcher: %s\n' \
        "$(tr '\n' ' ' < "$DATA_ROOT/accepted_releases.txt" 2>/dev/null || echo none)"
fi
printf '  demo total:   %s s\n' "$(seconds "$START" "$END")"
