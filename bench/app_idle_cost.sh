#!/usr/bin/env bash
# What the running application costs while idle: its CPU share over a window (60 s by default)
# and its resident memory, with the media server running and 10 stations joined. Goal: under 1 %
# of one core and under 80 MB. Then its CPU share over a second window with the media server
# stopped (SIGSTOP: it holds its port and takes no connection), as a hung server is. Goal: under
# 1 % of one core as well. Run after a build; uses a throw-away settings and data folder.
# Usage: bench/app_idle_cost.sh [build folder] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
window=${2:-60}
app="$build/Talvane/app/Talvane"
joiner="$build/bench/join_stations"

home=$(mktemp -d)
server_pid=
trap '[[ -n $server_pid ]] && kill -CONT $server_pid 2>/dev/null; kill $joiner_pid $app_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home"/{config,data,cache,runtime}
chmod 700 "$home/runtime"

XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen "$app" >"$home/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 100); do
  curl -sf -m 1 http://127.0.0.1:7700/status >/dev/null && break
  sleep 0.2
done
"$joiner" 127.0.0.1:7700 10 >"$home/joiner.log" 2>&1 &
joiner_pid=$!
for _ in $(seq 1 100); do
  crew=$(curl -sf -m 1 http://127.0.0.1:7700/status | grep -o '"audio_connected"' | wc -l || true)
  [[ "$crew" -ge 10 ]] && break
  sleep 0.2
done
echo "stations on the server: ${crew:-0}"
# Let the start settle before measuring.
sleep 5

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
share() { awk -v t="$1" -v hz="$hz" -v w="$window" 'BEGIN { printf "%.2f", 100 * t / hz / w }'; }
before=$(ticks)
sleep "$window"
after=$(ticks)
rss_kb=$(awk '/VmRSS/ {print $2}' "/proc/$app_pid/status")
echo "application CPU: $(share $((after - before))) % of one core over $window s"
awk -v rss="$rss_kb" 'BEGIN { printf "application resident memory: %.1f MB\n", rss / 1024 }'

server_pid=$(pgrep -P "$app_pid" -x intercom-server | head -n 1 || true)
if [[ -z $server_pid ]]; then
  echo "no media server under the application to stop" >&2
  exit 1
fi
kill -STOP "$server_pid"
before=$(ticks)
sleep "$window"
after=$(ticks)
kill -CONT "$server_pid"
echo "application CPU with the media server stopped: $(share $((after - before))) % of one core over $window s"
