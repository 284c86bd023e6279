#!/usr/bin/env bash
# What the running application costs while idle: its CPU share over a window (60 s by default)
# and its resident memory, with the media server running and 10 stations joined. Goal: under 1 %
# of one core and under 80 MB. Run after a build; uses a throw-away settings and data folder.
# Usage: bench/app_idle_cost.sh [build folder] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
window=${2:-60}
app="$build/Talvane/app/Talvane"
joiner="$build/bench/join_stations"

home=$(mktemp -d)
trap 'kill $joiner_pid $app_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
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
before=$(ticks)
sleep "$window"
after=$(ticks)
rss_kb=$(awk '/VmRSS/ {print $2}' "/proc/$app_pid/status")
awk -v t=$((after - before)) -v hz="$hz" -v w="$window" -v rss="$rss_kb" 'BEGIN {
  printf "application CPU: %.2f %% of one core over %d s\n", 100 * t / hz / w, w
  printf "application resident memory: %.1f MB\n", rss / 1024
}'
