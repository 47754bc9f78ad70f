#!/usr/bin/env bash
# The Debian packages of `make package`, built and inspected: file lists, dependencies from
# shlibdeps, stripped binaries with their debug information in the -dbgsym packages, lintian
# without errors, the unit's `systemd-analyze verify` and security rating; then, as root, the
# server package installed with dpkg and its binary started with the unit's own command line.
# Usage: check_packages.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
failed=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
expect() { if eval "$1"; then ok "$2"; else fail "$2"; fi; }

work=$(mktemp -d /tmp/velmora-packages.XXXXXX)
chmod 755 "$work"  # the service user reaches its state directory inside
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then dpkg --purge velmora-server >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$BUILD/packages"
(cd "$BUILD" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack builds the packages"; exit 1; }
version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")-1
server_deb="$BUILD/packages/velmora-server_${version}_amd64.deb"
agent_deb="$BUILD/packages/velmora-agent_${version}_amd64.deb"
expect '[ -f "$server_deb" ] && [ -f "$agent_deb" ]' "make package: velmora-server and velmora-agent $version"
expect '[ -f "$BUILD/packages/velmora-server-dbgsym_${version}_amd64.ddeb" ] && [ -f "$BUILD/packages/velmora-agent-dbgsym_${version}_amd64.ddeb" ]' \
  "make package: the -dbgsym packages beside them"

dpkg-deb -c "$server_deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/server.files"
dpkg-deb -c "$agent_deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/agent.files"
for f in /usr/bin/velmora-server /lib/systemd/system/velmora-server.service /etc/default/velmora-server \
         /usr/share/doc/velmora-server/copyright /usr/share/doc/velmora-server/changelog.Debian.gz; do
  expect 'grep -qx "$f" "$work/server.files"' "velmora-server holds $f"
done
for f in /usr/bin/velmora-agent /usr/share/applications/org.tessarine.agent.desktop \
         /usr/share/metainfo/org.tessarine.agent.metainfo.xml /usr/share/icons/hicolor/scalable/apps/org.tessarine.agent.svg \
         /usr/share/icons/hicolor/48x48/apps/org.tessarine.agent.png /usr/share/doc/velmora-agent/copyright; do
  expect 'grep -qx "$f" "$work/agent.files"' "velmora-agent holds $f"
done
expect '! grep -q "velmora-server\|systemd" "$work/agent.files"' "velmora-agent holds nothing of the server"
expect '! grep -q "velmora-agent\|/applications/" "$work/server.files"' "velmora-server holds nothing of the app"
expect '[ "$(dpkg-deb --ctrl-tarfile "$server_deb" | tar -xO ./conffiles)" = /etc/default/velmora-server ]' \
  "velmora-server: /etc/default/velmora-server is a conffile"

server_deps=$(dpkg-deb -f "$server_deb" Depends)
agent_deps=$(dpkg-deb -f "$agent_deb" Depends)
for d in libsqlite3-0 libprometheus-cpp-core1.0 libcpp-httplib0.11 libargon2-1 libcurl4 libstdc++6 adduser; do
  expect '[[ ", $server_deps" == *", $d "* || ", $server_deps" == *", $d," ]] || [[ "$server_deps" == *"$d"* ]]' "velmora-server depends on $d"
done
for d in libwebkit2gtk-4.1-0 libgtk-3-0 libbrotli1 libspdlog1.10-fmt9; do
  expect '[[ "$agent_deps" == *"$d"* ]]' "velmora-agent depends on $d"
done
expect '[[ "$agent_deps" != *libsqlite3-0* && "$agent_deps" != *prometheus* ]]' "velmora-agent depends only on what it links"

mkdir -p "$work/server" "$work/agent" "$work/dbg"
dpkg-deb -x "$server_deb" "$work/server"
dpkg-deb -x "$agent_deb" "$work/agent"
dpkg-deb -x "$BUILD/packages/velmora-server-dbgsym_${version}_amd64.ddeb" "$work/dbg"
for bin in "$work/server/usr/bin/velmora-server" "$work/agent/usr/bin/velmora-agent"; do
  expect '! readelf -S "$bin" | grep -q "\.debug_info"' "$(basename "$bin") is stripped ($(du -h "$bin" | cut -f1))"
done
build_id=$(readelf -n "$work/server/usr/bin/velmora-server" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
debug_file="$work/dbg/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
expect '[ -n "$build_id" ] && readelf -S "$debug_file" 2>/dev/null | grep -q "\.debug_info"' \
  "velmora-server's debug information is in velmora-server-dbgsym under its build id"

# make install's step: stripped binaries, and none of the package-only files.
cmake --install "$BUILD" --strip --prefix "$work/inst" >/dev/null
expect '! readelf -S "$work/inst/bin/velmora-server" | grep -q "\.debug_info" && ! readelf -S "$work/inst/bin/velmora-agent" | grep -q "\.debug_info"' \
  "make install: stripped binaries"
expect '[ ! -e "$work/inst/etc" ] && [ -z "$(find "$work/inst" -name "*.service")" ]' "make install: no unit or /etc files"

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$server_deb" "$agent_deb" >"$work/lintian.txt" 2>&1
  sed 's/^/     /' "$work/lintian.txt" | grep -v "root privileges"
  expect '! grep -q "^E:" "$work/lintian.txt"' "lintian reports no errors"
else
  fail "lintian is not installed (scripts/bootstrap installs it)"
fi

# The unit as packaged, its command pointed at the extracted binary (systemd checks it exists).
unit="$work/velmora-server.service"
sed "s|/usr/bin/velmora-server|$work/server/usr/bin/velmora-server|" "$work/server/lib/systemd/system/velmora-server.service" >"$unit"
expect 'systemd-analyze verify "$unit" >"$work/verify.txt" 2>&1 || { cat "$work/verify.txt"; false; }' \
  "systemd-analyze verify passes on the unit"
rating=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p')
echo "     systemd-analyze security: ${rating:-no rating}"
expect '[[ "$rating" =~ \ (OK|SAFE|PERFECT)$ ]]' "systemd-analyze security rates the unit OK or better"

if [ "$(id -u)" -ne 0 ]; then
  echo "skip installing velmora-server with dpkg -i: that needs root (the CI runs as root)"
elif dpkg-query -W -f='${Status}' velmora-server 2>/dev/null | grep -q "install ok installed"; then
  echo "skip installing velmora-server: this machine has it installed already, and it stays as it is"
else
  installed_here=1
  expect 'dpkg -i "$server_deb" >"$work/dpkg.txt" 2>&1 || { cat "$work/dpkg.txt"; false; }' "dpkg -i velmora-server"
  expect 'getent passwd velmora >/dev/null' "the package made the system user velmora"
  expect '[ "$(stat -c %a /etc/velmora-server/secrets.env)" = 600 ]' "the secrets file is root's alone (0600)"
  expect 'systemd-analyze verify /lib/systemd/system/velmora-server.service' "systemd-analyze verify passes on the installed unit"
  # The unit's command line, as systemd would run it, with a temporary state directory and free ports.
  exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/velmora-server.service)
  # shellcheck disable=SC1091
  options=$(set -a; . /etc/default/velmora-server; echo "$VELMORA_SERVE_OPTIONS")
  state="$work/state"
  mkdir -p "$state" && chown velmora:velmora "$state" && chmod 700 "$state"
  command_line="${exec_start//\/var\/lib\/velmora-server/$state}"
  command_line="${command_line//\$VELMORA_SERVE_OPTIONS/$options}"
  echo "     $command_line"
  # shellcheck disable=SC2086
  setpriv --reuid=velmora --regid=velmora --init-groups -- $command_line --api-port 0 --accounts-port 0 --portal-port 0 --metrics-port 0 \
    >"$work/serve.out" 2>"$work/serve.err" &
  pid=$!
  for _ in $(seq 1 200); do grep -q listening "$work/serve.out" && break; sleep 0.05; done
  api=$(sed -n 's/.*"api":\([0-9]*\).*/\1/p' "$work/serve.out" | head -1)
  status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:${api:-1}/readyz")
  expect '[ "$status" = 200 ]' "the installed binary, started with the unit's command line, answers /readyz 200"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  code=$?
  expect '[ "$code" = 0 ] && grep -q "\"stopped\"" "$work/serve.out"' "it stops on SIGTERM with 0"
  [ "$status" = 200 ] || cat "$work/serve.err"
  expect 'dpkg --purge velmora-server >/dev/null 2>&1' "dpkg --purge velmora-server"
  installed_here=0
  expect '[ ! -e /etc/velmora-server/secrets.env ] && [ ! -e /lib/systemd/system/velmora-server.service ]' \
    "the purge leaves no configuration behind"
fi

echo "packages: $failed failed"
[ "$failed" -eq 0 ]
