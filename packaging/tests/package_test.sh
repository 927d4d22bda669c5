#!/usr/bin/env bash
# The Debian packages as a person and an operator meet them: built by CPack from the build tree's
# programs (nothing is compiled), unpacked side by side into one tree, their metadata checked by
# the desktop's own validators, the relay's service unit by systemd, the relay started from the
# tree with the shipped configuration (paths moved into a temporary directory) and the desktop
# program started from the tree until its window shows.
# Usage: package_test.sh <build dir> <application id>
set -euo pipefail
build=$1
app_id=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A GET over HTTPS to a relay's own self-signed certificate; its pin is not what is tested here.
https_get='import ssl, sys, urllib.request
print(urllib.request.urlopen(sys.argv[1], context=ssl._create_unverified_context(), timeout=5).read().decode())'

# Both packages from the one build tree.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not build the packages"; }
desktop_deb=$(ls "$work"/out/tavrin-messenger-desktop_*.deb)
relay_deb=$(ls "$work"/out/tavrin-relay-server_*.deb)

# The paths a package ships, links by their own name.
paths_of() { dpkg-deb --contents "$1" | sed 's/ -> .*//' | awk '{print $NF}'; }
expect_contents() {
  local deb=$1; shift
  local listing
  listing=$(paths_of "$deb")
  for path in "$@"; do
    grep -qx "\./${path#/}" <<<"$listing" || fail "$(basename "$deb") lacks $path"
  done
}
expect_contents "$desktop_deb" \
  /usr/bin/tavrin-messenger-desktop \
  /usr/lib/tavrin-messenger-desktop/tavrin-messenger-desktop \
  /usr/lib/tavrin-messenger-desktop/tavrin-relay-server \
  "/usr/share/applications/$app_id.desktop" \
  "/usr/share/metainfo/$app_id.metainfo.xml" \
  "/usr/share/icons/hicolor/32x32/apps/$app_id.png" \
  "/usr/share/icons/hicolor/128x128/apps/$app_id.png" \
  "/usr/share/icons/hicolor/128x128@2/apps/$app_id.png" \
  "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  "/usr/lib/tavrin-messenger-desktop/icons/$app_id.icns" \
  "/usr/lib/tavrin-messenger-desktop/icons/$app_id.ico"
expect_contents "$relay_deb" \
  /usr/bin/tavrin-relay-server \
  /usr/lib/systemd/system/tavrin-relay-server.service \
  /etc/tavrin-relay/relay.toml
dpkg-deb --field "$relay_deb" Conffiles 2>/dev/null | grep -q relay.toml ||
  dpkg-deb --ctrl-tarfile "$relay_deb" | tar -xO ./conffiles | grep -qx /etc/tavrin-relay/relay.toml ||
  fail "relay.toml is not a conffile"

# Side by side: no path in both packages but directories.
both=$(comm -12 <(paths_of "$desktop_deb" | grep -v '/$' | sort) <(paths_of "$relay_deb" | grep -v '/$' | sort))
[ -z "$both" ] || fail "both packages ship $both"
root=$work/root
dpkg-deb -x "$desktop_deb" "$root"
dpkg-deb -x "$relay_deb" "$root"

# The icons are the sizes their directories promise.
for place in 32x32:32 128x128:128 128x128@2:256; do
  size=$(python3 -c 'import struct, sys; print("%d x %d" % struct.unpack(">II", open(sys.argv[1], "rb").read()[16:24]))' \
    "$root/usr/share/icons/hicolor/${place%%:*}/apps/$app_id.png")
  [ "$size" = "${place##*:} x ${place##*:}" ] || fail "icon ${place%%:*} is $size"
done

desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" ||
  { cat "$work/appstream.log"; fail "appstreamcli refused the metainfo"; }
grep -qx "StartupWMClass=$app_id" "$root/usr/share/applications/$app_id.desktop" ||
  fail "the entry does not name the window class"

# The unit as systemd reads it. An extracted pair of packages is no bootable root (no /bin/sh,
# no sysinit.target), so the unit is verified against this system with its two paths moved into
# the tree.
unit=$root/usr/lib/systemd/system/tavrin-relay-server.service
sed -e "s|/usr/bin/tavrin-relay-server|$root/usr/bin/tavrin-relay-server|" \
    -e "s|/etc/tavrin-relay/|$root/etc/tavrin-relay/|" "$unit" >"$work/tavrin-relay-server.service"
systemd-analyze verify --man=no "$work/tavrin-relay-server.service"
# The threshold is in tenths.
systemd-analyze security --offline=yes --threshold=30 "$work/tavrin-relay-server.service" \
  >"$work/security.log" || { tail -5 "$work/security.log"; fail "the unit's exposure is above 3.0"; }
for setting in DynamicUser=yes StateDirectory=tavrin-relay ProtectSystem=strict NoNewPrivileges=yes \
               "ExecStart=/usr/bin/tavrin-relay-server /etc/tavrin-relay/relay.toml"; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done

# The relay from the tree with the shipped configuration, its state directory a temporary one:
# the unit's first-start step makes the key, the relay opens its encrypted store with it.
state=$work/state
mkdir -m 0700 "$state"
key_step=$(sed -n 's/^ExecStartPre=\/bin\/sh -ec //p' "$unit")
key_step=${key_step#\'}
key_step=${key_step%\'}
(cd "$state" && umask 0077 && sh -ec "$key_step")
[ "$(stat -c %a "$state/db.key")" = 600 ] || fail "the key file is not 0600"
grep -Eqx '[0-9a-f]{64}' "$state/db.key" || fail "the key file is not 32 random bytes in hex"
first_key=$(cat "$state/db.key")
(cd "$state" && umask 0077 && sh -ec "$key_step")
[ "$(cat "$state/db.key")" = "$first_key" ] || fail "a second start replaced the key"
for key in max_db_bytes max_pending_envelopes max_mailboxes; do
  grep -Eq "^$key = [1-9][0-9]*" "$root/etc/tavrin-relay/relay.toml" || fail "relay.toml does not set $key"
done
sed -e 's|^listen_addr = .*|listen_addr = "127.0.0.1:0"|' \
    -e 's|^metrics_listen_addr = .*|metrics_listen_addr = "127.0.0.1:0"|' \
    -e "s|/var/lib/tavrin-relay/|$state/|" "$root/etc/tavrin-relay/relay.toml" >"$work/relay.toml"
grep -q "$state/relay.sqlite" "$work/relay.toml" || fail "relay.toml keeps its store elsewhere"
# The log is there before the relay opens it, so that the wait below can read it at once.
: >"$work/relay.out"
env -i PATH=/usr/bin:/bin HOME="$work" TAVRIN_RELAY_DB_KEY_FILE="$state/db.key" \
  TAVRIN_RELAY_TOKEN_KEY="$state/issuer.key" \
  "$root/usr/bin/tavrin-relay-server" "$work/relay.toml" >"$work/relay.out" 2>"$work/relay.err" &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^Tavrin relay (HTTPS[^)]*) listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/relay.out")
  [ -n "$port" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/relay.out" "$work/relay.err"; fail "the relay ended"; }
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/relay.out" "$work/relay.err"; fail "the relay did not listen"; }
health=$(python3 -c "$https_get" "https://127.0.0.1:$port/health") || fail "no answer on /health"
grep -q '"status":"ok"' <<<"$health" || fail "/health answered $health"
[ -f "$state/relay.sqlite" ] || fail "the store is not in the state directory"
! grep -q "SQLite format 3" "$state/relay.sqlite" || fail "the store is not encrypted"

# The desktop program from the tree: its window named for the desktop entry, and the local relay
# it is asked for started from the companion program beside it.
msg_dir=$work/messenger
mkdir -m 0700 "$msg_dir"
local_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/desktop.sh" <<EOF
set -eu
env -i PATH=/usr/bin:/bin HOME="$work" DISPLAY="\$DISPLAY" XAUTHORITY="\${XAUTHORITY:-}" \
  DBUS_SESSION_BUS_ADDRESS="\$DBUS_SESSION_BUS_ADDRESS" NO_AT_BRIDGE=1 \
  XDG_DATA_DIRS="$root/usr/share:/usr/share" TAVRIN_MSG_DIR="$msg_dir" \
  TAVRIN_RELAY_ADDR=127.0.0.1:$local_port \
  "$root/usr/bin/tavrin-messenger-desktop" >"$work/desktop.out" 2>&1 &
program=\$!
relay=
# The local relay outlives the program by design; this one is ended with it.
trap 'kill \$program \$relay 2>/dev/null || true; wait \$program 2>/dev/null || true' EXIT
for _ in \$(seq 300); do
  window=\$(xdotool search --onlyvisible --classname '^$app_id\$' 2>/dev/null | head -n1 || true)
  [ -n "\$window" ] && break
  kill -0 \$program 2>/dev/null || { cat "$work/desktop.out"; echo "the program ended" >&2; exit 1; }
  sleep 0.1
done
[ -n "\$window" ] || { cat "$work/desktop.out"; echo "no window of class $app_id" >&2; exit 1; }
xdotool search --onlyvisible --class '^$app_id\$' | grep -qx "\$window" ||
  { echo "the window's class is not $app_id" >&2; exit 1; }
[ "\$(xdotool getwindowname "\$window")" = "Tavrin Messenger" ] ||
  { echo "the window is called \$(xdotool getwindowname "\$window")" >&2; exit 1; }
# The installed icon theme holds the icon, so the tray names it for hosts that draw themed icons.
# The tray's item may go on the bus a moment after the window shows.
icon=
for _ in \$(seq 100); do
  icon=\$(gdbus call --session --dest "org.kde.StatusNotifierItem-\$program-1" \
    --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem IconName 2>/dev/null) && break
  sleep 0.1
done
[ "\$icon" = "(<'$app_id'>,)" ] || { echo "the tray's icon name is \$icon" >&2; exit 1; }
# The program says it launched the relay once the child runs, so the line may come a moment
# after the child shows.
launched="launched local relay: $root/usr/lib/tavrin-messenger-desktop/tavrin-relay-server on 127.0.0.1:$local_port"
for _ in \$(seq 100); do
  relay=\$(ps -o pid=,comm= --ppid \$program | awk '\$2 ~ /^tavrin-relay/ {print \$1}')
  [ -n "\$relay" ] && grep -qF "\$launched" "$work/desktop.out" && break
  sleep 0.1
done
grep -qF "\$launched" "$work/desktop.out" ||
  { cat "$work/desktop.out"; echo "no local relay from beside the program" >&2; exit 1; }
for _ in \$(seq 100); do
  python3 -c '$https_get' "https://127.0.0.1:$local_port/health" 2>/dev/null | grep -q '"status":"ok"' && exit 0
  sleep 0.1
done
cat "$work/desktop.out"; echo "the local relay does not answer" >&2; exit 1
EOF
"$source_dir/scripts/headless-session" bash "$work/desktop.sh" || fail "the desktop program showed no window"
echo "packages: $(basename "$desktop_deb") $(basename "$relay_deb"): checked"
