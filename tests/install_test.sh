#!/usr/bin/env bash
# Installs the build into a temporary prefix, as a user's `cmake --install` would, and uses
# what was installed: the layout, the stand-in media server, and the engine library from a
# C program built through pkg-config.
# Usage: install_test.sh <build dir> <bindir> <libdir> <includedir> <version> <C program>
#        [<C flags of the build, such as its sanitizers>]
set -euo pipefail
build=$1 bindir=$2 libdir=$3 includedir=$4 version=$5 consumer=$6 build_cflags=${7:-}

prefix=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The layout.
major=${version%%.*}
for f in "$bindir/intercom-server" "$libdir/libintercom_engine.so.$version" \
         "$includedir/intercom_engine/intercom_engine.h" "$libdir/pkgconfig/intercom_engine.pc"; do
  [[ -f "$prefix/$f" ]] || fail "missing $f"
done
[[ "$(readlink "$prefix/$libdir/libintercom_engine.so.$major")" == "libintercom_engine.so.$version" ]] ||
  fail "libintercom_engine.so.$major does not lead to the versioned library"
[[ -L "$prefix/$libdir/libintercom_engine.so" ]] || fail "no development link libintercom_engine.so"
# Read whole before matching: grep -q stopping early would break readelf's pipe.
library_dynamic=$(readelf -d "$prefix/$libdir/libintercom_engine.so.$version")
grep -q "SONAME.*\[libintercom_engine.so.$major\]" <<<"$library_dynamic" ||
  fail "the library's soname is not versioned"
server_dynamic=$(readelf -d "$prefix/$bindir/intercom-server")
grep -q 'R.*PATH.*\[\$ORIGIN/' <<<"$server_dynamic" ||
  fail "intercom-server has no run path relative to \$ORIGIN"

# The installed stand-in server starts and answers a WebSocket upgrade (the example key and
# accept value of RFC 6455).
output="$prefix/server.out"
: >"$output"  # the server's own redirection may come after the first look at it
"$prefix/$bindir/intercom-server" --http-port 0 --bind 127.0.0.1 --name install >"$output" &
server_pid=$!
port=
for _ in $(seq 600); do
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$output")
  [[ -n "$port" ]] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the installed server exited: $(cat "$output")"
  sleep 0.1
done
[[ -n "$port" ]] || fail "the installed server never said its port"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n' >&3
answer=
while IFS= read -r -t 60 line <&3; do
  line=${line%$'\r'}
  [[ -z "$line" ]] && break
  answer+="$line"$'\n'
done
exec 3>&-
grep -q '^HTTP/1.1 101' <<<"$answer" || fail "no upgrade from the installed server: $answer"
grep -qi '^Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=$' <<<"$answer" ||
  fail "wrong accept value: $answer"

# A C program against the installed library, through pkg-config only.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Werror $build_cflags "$consumer" $(pkg-config --cflags --libs intercom_engine) \
  -o "$prefix/consumer" || fail "a C program does not build through pkg-config"
version_seen=$(LD_LIBRARY_PATH="$prefix/$libdir" "$prefix/consumer") || fail "the C program failed"
[[ "$version_seen" =~ ^[1-9][0-9]*$ ]] || fail "unexpected output from the C program: $version_seen"
echo "installed into a temporary prefix; contract version $version_seen"
