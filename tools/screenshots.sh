#!/usr/bin/env bash
# Screenshots of the real launcher on the desktops players use, for
# docs/screenshots/ (or the folder given):
#
#   tools/screenshots.sh [OUT_DIR]
#
#   x11-composited.png     X11 with a window manager and its compositor (xfwm4)
#   x11-no-compositor.png  the same window manager without a compositor: the
#                          window is cut to its artwork
#   wayland-weston.png     Wayland, Qt's native platform, under weston
#   x11-scale-2.png        X11 composited at QT_SCALE_FACTOR=2 (a 3840 x 2160
#                          screen), with the 2x pictures
#
# Each is taken from build/bin/zelk-launcher in the middle of a download: a
# small release published with qvpack into a temporary folder, served by
# nginx on a free loopback port (which also answers the notice request), and
# fetched at LIMIT_RATE=1M, over a desktop picture. Everything runs on
# virtual displays (Xvfb) with a home of its own in a temporary folder;
# nothing of the user's desktop or home is touched. The packages it needs
# are installed through ./run deps (Debian's). Each shot also prints the
# launcher's log line about its window and, on X11, how many windows of the
# launcher the window manager lists (_NET_CLIENT_LIST): one.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/docs/screenshots}
BUILD=${QV_BUILD:-$ROOT/build}
BIN=$BUILD/bin

"$ROOT/run" deps xvfb xfwm4 dbus weston qt6-wayland imagemagick x11-utils xdotool nginx-light fonts-wqy-microhei
if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
fi
cmake --build "$BUILD" -j "${JOBS:-2}" --target zelk-launcher qvpack demo-game >/dev/null
mkdir -p "$OUT"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelk-shots.XXXXXX")
chmod 755 "$WORK"
# The desktop programs get a home of their own.
WORK_HOME=$WORK/desktop-home
mkdir -p "$WORK_HOME"
DESKTOP_ENV=(HOME="$WORK_HOME" XDG_CONFIG_HOME="$WORK_HOME/.config" XDG_CACHE_HOME="$WORK_HOME/.cache" NO_AT_BRIDGE=1)
PIDS=()
cleanup() {
    local code=$?
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
    exit $code
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs "$@" in the background and remembers it for the cleanup.
spawn() {
    "$@" &
    PIDS+=($!)
    LAST=$!
}
stop() {  # stop PID...
    for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
    for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "screenshots: gave up waiting for: $*" >&2
    return 1
}

# ---- A release to download, and its CDN --------------------------------------------
mkdir -p "$WORK/release/data" "$WORK/cdn"
cp "$BIN/demo-game" "$WORK/release/vmrx_game.exe"
head -c $((48 * 1024 * 1024)) /dev/urandom > "$WORK/release/data/ocean.pak"
"$BIN/qvpack" publish --game "$WORK/release" --out "$WORK/cdn" --channel shots --version 1 >/dev/null

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
PORT=$(( 20000 + RANDOM % 30000 ))
while ! port_is_free "$PORT"; do PORT=$(( PORT + 1 )); done
mkdir -p "$WORK/nginx/tmp"
cat > "$WORK/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
$([ "$(id -u)" -eq 0 ] && echo "user root;")
pid "$WORK/nginx/nginx.pid";
error_log "$WORK/nginx/error.log" warn;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path "$WORK/nginx/tmp/body";
  proxy_temp_path "$WORK/nginx/tmp/proxy";
  fastcgi_temp_path "$WORK/nginx/tmp/fastcgi";
  uwsgi_temp_path "$WORK/nginx/tmp/uwsgi";
  scgi_temp_path "$WORK/nginx/tmp/scgi";
  tcp_nopush off;
  server {
    listen 127.0.0.1:$PORT;
    root "$WORK/cdn";
    location / { }
    location = / {
      default_type application/json;
      return 200 '{"resdata":[{"Type":"resource","URL":"http://127.0.0.1:$PORT/shots/version.txt"}]}';
    }
  }
}
EOF
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
spawn "$NGINX" -p "$WORK/nginx/" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log"
wait_for 100 bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT"

# ---- Displays ------------------------------------------------------------------------
# A display number nobody uses: no socket file, no lock, no abstract socket
# (a server in another mount namespace has only that one).
free_display() {
    local n=$(( 200 + RANDOM % 600 ))
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || ss -xl | grep -q "@/tmp/.X11-unix/X$n "; do
        n=$(( n + 1 ))
    done
    echo "$n"
}

# A virtual screen of WIDTHxHEIGHT; sets DISPLAY_NUM.
start_x() {  # start_x WIDTH HEIGHT
    DISPLAY_NUM=$(free_display)
    # -noreset: no reset (and refused connections) when a client leaves.
    spawn Xvfb ":$DISPLAY_NUM" -screen 0 "${1}x${2}x24" +extension Composite -nolisten tcp -noreset
    XVFB=$LAST
    wait_for 100 xdpyinfo -display ":$DISPLAY_NUM"
    kill -0 "$XVFB"  # the server that answers is ours
}

# A desktop picture of WIDTHxHEIGHT at the top left, as a desktop window
# (below everything, no frame), as a desktop program shows one; a window
# manager with a compositor draws no root picture of its own. Sets DESKTOP.
show_desktop() {  # show_desktop WIDTH HEIGHT
    /usr/bin/convert -size "${1}x${2}" gradient:'#7f9fc0'-'#e4ecf4' "$WORK/desktop.png"
    spawn env "${DESKTOP_ENV[@]}" DISPLAY=":$DISPLAY_NUM" display -title zelk-shots-desktop -geometry +0+0 \
        "$WORK/desktop.png"
    DESKTOP=$LAST
    wait_for 100 env DISPLAY=":$DISPLAY_NUM" xdotool search --name zelk-shots-desktop
    local id
    id=$(DISPLAY=":$DISPLAY_NUM" xdotool search --name zelk-shots-desktop | head -1)
    # The window manager reads the type when the window is mapped.
    DISPLAY=":$DISPLAY_NUM" xdotool windowunmap --sync "$id"
    xprop -display ":$DISPLAY_NUM" -id "$id" -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DESKTOP
    DISPLAY=":$DISPLAY_NUM" xdotool windowmap --sync "$id"
}

# A user of its own for each run: home, data, runtime, config, game folders.
new_user() {  # new_user NAME
    USER_DIR=$WORK/user-$1
    mkdir -p "$USER_DIR/home/Desktop" "$USER_DIR/config" "$USER_DIR/run" "$USER_DIR/game" \
             "$USER_DIR/data/VMRX_PC/Zelk"
    chmod 700 "$USER_DIR/run"
    printf '%s' "$USER_DIR/game/" > "$USER_DIR/data/VMRX_PC/Zelk/game_root.txt"
}

# Starts the launcher for the user made last, with "$@" added to its
# environment, and waits until it shows its window and downloads.
start_launcher() {
    spawn env -i HOME="$USER_DIR/home" XDG_DATA_HOME="$USER_DIR/data" XDG_CONFIG_HOME="$USER_DIR/config" \
        XDG_RUNTIME_DIR="$USER_DIR/run" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@" \
        "$BIN/zelk-launcher" "NOTICE_SERVER=127.0.0.1:$PORT" LIMIT_RATE=1M
    LAUNCHER=$LAST
    local log=$USER_DIR/data/VMRX_PC/Zelk/logs/launcher.log
    wait_for 300 grep -q "window: " "$log"
    # A few seconds into the download: the bar has moved.
    sleep 6
    grep -h "window: " "$log" | sed 's/^.*INFO  /  /'
}

# The launcher's windows in the window manager's list of client windows,
# one id a line.
client_windows() {
    local id
    for id in $(xprop -display ":$DISPLAY_NUM" -root -notype _NET_CLIENT_LIST | sed -n 's/.*# //p' | tr ',' ' '); do
        xprop -display ":$DISPLAY_NUM" -id "$id" WM_CLASS | grep -q '"zelk-launcher"' && echo "$id"
    done
}

# A shot of the launcher's window with a margin of desktop around it.
shoot_window() {  # shoot_window FILE MARGIN
    local ids count id geometry
    ids=$(client_windows)
    count=$(printf '%s\n' "$ids" | sed '/^$/d' | wc -l)
    echo "  windows of the launcher the window manager lists: $count"
    id=$(printf '%s\n' "$ids" | head -1 | tr -d ' ')
    geometry=$(xwininfo -display ":$DISPLAY_NUM" -id "$id" | awk '
        /Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
        END {print w, h, x, y}')
    read -r w h x y <<<"$geometry"
    import -display ":$DISPLAY_NUM" -window root -crop "$((w + 2 * $2))x$((h + 2 * $2))+$((x - $2))+$((y - $2))" +repage "$1"
    echo "  wrote $1 (${w}x${h} window)"
}

shot_x11() {  # shot_x11 FILE COMPOSITOR(on|off) SCALE WIDTH HEIGHT MARGIN
    echo "== $1: X11, xfwm4 with compositor $2, scale $3"
    start_x "$4" "$5"
    spawn env "${DESKTOP_ENV[@]}" DISPLAY=":$DISPLAY_NUM" dbus-run-session -- xfwm4 --compositor="$2"
    local wm=$LAST
    wait_for 100 xprop -display ":$DISPLAY_NUM" -root _NET_SUPPORTING_WM_CHECK
    show_desktop $(( $4 * 3 / 4 )) $(( $5 * 4 / 5 ))
    new_user "x11-$2-$3"
    start_launcher DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$3"
    shoot_window "$OUT/$1" "$6"
    stop "$LAUNCHER" "$DESKTOP" "$wm" "$XVFB"
}

shot_wayland() {  # shot_wayland FILE
    echo "== $1: Wayland, weston (x11 backend on a virtual display)"
    start_x 1700 800
    new_user wayland
    local socket=zelk-shots-$$
    # An output of 1600 pixels: the launcher's UI scale is 1 from 1503 to 1920.
    spawn env "${DESKTOP_ENV[@]}" DISPLAY=":$DISPLAY_NUM" XDG_RUNTIME_DIR="$USER_DIR/run" weston \
        --backend=x11-backend.so --use-pixman --width=1600 --height=720 --socket="$socket" --idle-time=0 --no-config
    local compositor=$LAST
    wait_for 100 test -S "$USER_DIR/run/$socket"
    start_launcher QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket"
    # weston's output is one X window: its whole picture is the shot.
    local id
    id=$(xwininfo -display ":$DISPLAY_NUM" -root -tree | awk '$0 ~ /1600x720\+/ {print $1; exit}')
    import -display ":$DISPLAY_NUM" -window "$id" "$OUT/$1"
    echo "  wrote $OUT/$1"
    stop "$LAUNCHER" "$compositor" "$XVFB"
}

shot_x11 x11-composited.png on 1 1920 1080 24
shot_x11 x11-no-compositor.png off 1 1920 1080 24
shot_wayland wayland-weston.png
shot_x11 x11-scale-2.png on 2 3840 2160 48
