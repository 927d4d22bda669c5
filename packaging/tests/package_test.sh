#!/usr/bin/env bash
# The Debian packages as a person and an operator meet them: built by CPack from the build tree's
# programs (nothing is compiled), checked by lintian where it is installed, installed side by
# side by dpkg into one tree (their maintainer scripts run against that tree), their metadata
# checked by the desktop's own validators and the relay's unit by systemd; the relay started
# from the installed files as its unit starts it, first unlisted and then with a drop-in that
# names the roster of a test network; keys that must not be replaced; an upgrade over an edited
# configuration; a purge that leaves no secret behind; and the desktop program started from the
# tree until its window shows, a release that refuses the developer switches it is given.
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
# One HTTPS request to a relay's own self-signed certificate (its pin is not what is tested
# here): method, URL, optional JSON body and bearer token; prints the status, a space and the body.
cat >"$work/request.py" <<'PY'
import json, ssl, sys, urllib.error, urllib.request
method, url = sys.argv[1], sys.argv[2]
body = sys.argv[3].encode() if len(sys.argv) > 3 and sys.argv[3] else None
headers = {"Content-Type": "application/json"} if body else {}
if len(sys.argv) > 4:
    headers["Authorization"] = "Bearer " + sys.argv[4]
request = urllib.request.Request(url, data=body, method=method, headers=headers)
try:
    with urllib.request.urlopen(request, context=ssl._create_unverified_context(),
                                timeout=10) as answer:
        status, text = answer.status, answer.read().decode()
except urllib.error.HTTPError as error:
    status, text = error.code, error.read().decode()
print(status, text)
PY
request() { python3 "$work/request.py" "$@"; }
https_get='import ssl, sys, urllib.request
print(urllib.request.urlopen(sys.argv[1], context=ssl._create_unverified_context(), timeout=5).read().decode())'

# Both packages from the one build tree.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not build the packages"; }
desktop_deb=$(ls "$work"/out/tavrin-messenger-desktop_*.deb)
relay_deb=$(ls "$work"/out/tavrin-relay-server_*.deb)
version=$(dpkg-deb --field "$relay_deb" Version)
[ "$(dpkg-deb --field "$desktop_deb" Version)" = "$version" ] || fail "the packages' versions differ"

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
  "/usr/lib/tavrin-messenger-desktop/icons/$app_id.ico" \
  /usr/share/doc/tavrin-messenger-desktop/copyright \
  /usr/share/doc/tavrin-messenger-desktop/changelog.gz \
  /usr/share/man/man1/tavrin-messenger-desktop.1.gz
expect_contents "$relay_deb" \
  /usr/bin/tavrin-relay-server \
  /usr/lib/systemd/system/tavrin-relay-server.service \
  /usr/share/tavrin-relay/relay.toml \
  /usr/share/tavrin-relay/environment.conf \
  /usr/share/doc/tavrin-relay-server/copyright \
  /usr/share/doc/tavrin-relay-server/changelog.gz \
  /usr/share/man/man8/tavrin-relay-server.8.gz
# The operator's configuration is the configure step's, never dpkg's: no conffile to prompt about.
! paths_of "$relay_deb" | grep -q '^\./etc/' || fail "the relay package ships files in /etc"
! dpkg-deb --ctrl-tarfile "$relay_deb" | tar -t | grep -q conffiles || fail "the relay package has conffiles"

# Lintian takes a while: it reads the packages while the rest runs, and is heard at the end.
lintian_pid=
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$desktop_deb" "$relay_deb" >"$work/lintian.log" 2>&1 &
  lintian_pid=$!
  pids+=($lintian_pid)
else
  echo "lintian is not installed: the packages were not linted (scripts/install-deps installs it)"
fi

# Side by side: no path in both packages but directories.
both=$(comm -12 <(paths_of "$desktop_deb" | grep -v '/$' | sort) <(paths_of "$relay_deb" | grep -v '/$' | sort))
[ -z "$both" ] || fail "both packages ship $both"
# Installed by dpkg into a tree of their own, maintainer scripts included (DPKG_ROOT names the
# tree); the libraries they depend on are this machine's.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_in_root() {
  dpkg --root="$root" --force-script-chrootless --force-not-root --force-depends \
    --log="$work/dpkg.log" "$@" </dev/null >"$work/dpkg.out" 2>&1 ||
    { cat "$work/dpkg.out"; fail "dpkg did not $*"; }
}
install_debs() { dpkg_in_root -i "$@"; }
installed_version() {
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status} ${Version}' "$1"
}
install_debs "$desktop_deb" "$relay_deb"
for package in tavrin-messenger-desktop tavrin-relay-server; do
  [ "$(installed_version $package)" = "install ok installed $version" ] ||
    fail "$package is $(installed_version $package)"
done
cmp -s "$root/etc/tavrin-relay/relay.toml" "$root/usr/share/tavrin-relay/relay.toml" ||
  fail "the configure step did not write /etc/tavrin-relay/relay.toml from the shipped example"
[ "$(stat -c %a "$root/etc/tavrin-relay/credentials")" = 700 ] || fail "the credentials are not private"

# One version, which both programs print.
[ "$("$root/usr/bin/tavrin-relay-server" --version)" = "tavrin-relay-server $version" ] ||
  fail "the relay says $("$root/usr/bin/tavrin-relay-server" --version), the packages $version"
case $("$root/usr/bin/tavrin-messenger-desktop" --version) in
  "tavrin-messenger-desktop $version +"*) ;;
  *) fail "the desktop program says $("$root/usr/bin/tavrin-messenger-desktop" --version)" ;;
esac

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

# The unit as systemd reads it, and as hardened as it was (the threshold is in tenths).
unit=$root/usr/lib/systemd/system/tavrin-relay-server.service
systemd-analyze verify --man=no "$unit"
systemd-analyze security --offline=yes --threshold=15 "$unit" >"$work/security.log" ||
  { tail -5 "$work/security.log"; fail "the unit's exposure is above 1.5"; }
for setting in DynamicUser=yes StateDirectory=tavrin-relay ProtectSystem=strict NoNewPrivileges=yes \
               LoadCredential=env:/etc/tavrin-relay/credentials; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
for status in 2 101; do
  sed -n 's/^RestartPreventExitStatus=//p' "$unit" | tr ' ' '\n' | grep -qx $status ||
    fail "the unit restarts a relay that ended with status $status"
done

# The relay as its unit starts it: the unit's key step, its environment with every drop-in's,
# its credentials and its start line, with systemd's escapes and specifiers resolved for a state
# directory of the test's; the installed configuration with its listeners and store moved there.
dropins=$root/etc/systemd/system/tavrin-relay-server.service.d
credentials=$work/credentials
mkdir -p "$dropins" "$credentials"
shell_of() {  # the script of a unit line "/bin/sh -<flags> '<script>'"
  sed -n "s/^$1=\/bin\/sh -e\{0,1\}c '\(.*\)'$/\1/p" "$unit" | sed 's/\$\$/$/g'
}
key_step=$(shell_of ExecStartPre)
start_line=$(shell_of ExecStart)
[ -n "$key_step" ] && [ -n "$start_line" ] || fail "the unit's key step or start line is not a shell line"
start_line=${start_line//\/usr\/bin\/tavrin-relay-server/$root/usr/bin/tavrin-relay-server}
start_line=${start_line//\/etc\/tavrin-relay\/relay.toml/$work/relay.toml}
# run_unit <state directory> <log>: the start line in the background, its pid in `pids`.
run_unit() {
  local state=$1 log=$2 environment=()
  while IFS= read -r assignment; do
    assignment=${assignment//%S/$(dirname "$state")}
    environment+=("${assignment//%d/$credentials}")
  done < <(cat "$unit" "$dropins"/*.conf 2>/dev/null | sed -n 's/^Environment=//p')
  : >"$log"
  # Under systemd both streams are the journal's one socket, named by JOURNAL_STREAM.
  (cd "$state" && umask 0077 && exec env -i PATH=/usr/bin:/bin HOME="$work" \
     JOURNAL_STREAM="$(stat -c %d:%i "$log")" CREDENTIALS_DIRECTORY="$credentials" \
     "${environment[@]}" sh -c "$start_line" >>"$log" 2>&1) &
  pids+=($!)
}
# The port of the listening line in the log, once it is there; the relay's end is a failure.
listening_port() {
  local log=$1 port=
  for _ in $(seq 150); do
    port=$(sed -n 's/^<6>Tavrin relay (HTTPS[^)]*) listening on 0\.0\.0\.0:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && { echo "$port"; return; }
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$log" >&2; fail "the relay ended"; }
    sleep 0.1
  done
  cat "$log" >&2; fail "the relay did not listen"
}
stop_relay() { kill "${pids[-1]}"; wait "${pids[-1]}" || true; }

state=$work/lib/tavrin-relay
mkdir -p -m 0700 "$state"
(cd "$state" && umask 0077 && sh -ec "$key_step")
[ "$(stat -c %a "$state/db.key")" = 600 ] || fail "the key file is not 0600"
grep -Eqx '[0-9a-f]{64}' "$state/db.key" || fail "the key file is not 32 random bytes in hex"
first_key=$(cat "$state/db.key")
(cd "$state" && umask 0077 && sh -ec "$key_step")
[ "$(cat "$state/db.key")" = "$first_key" ] || fail "a second start replaced the key"
config=$root/etc/tavrin-relay/relay.toml
for key in max_db_bytes max_pending_envelopes max_mailboxes; do
  grep -Eq "^$key = [1-9][0-9]*" "$config" || fail "relay.toml does not set $key"
done
# The example shows every key the relay takes (the relay lists them when it refuses an unknown
# one), each once, and with every commented line taken in it is a configuration the relay starts
# with.
echo 'no_such_key = 1' >"$work/unknown.toml"
refusal=$("$root/usr/bin/tavrin-relay-server" "$work/unknown.toml" 2>&1 || true)
taken=$(grep -o 'expected one of .*' <<<"$refusal" | grep -o '`[a-z_]*`' | tr -d '`' | sort)
[ "$(wc -l <<<"$taken")" -ge 20 ] || fail "the relay did not list the keys it takes: $refusal"
shown=$(sed -n 's/^#\{0,1\} \{0,1\}\([a-z_]*\) = .*/\1/p' "$config" | sort)
[ "$shown" = "$taken" ] || fail "relay.toml shows $(comm -3 <(echo "$shown") <(echo "$taken") | xargs) unlike the relay"
sed -e 's/^# \([a-z_]* = \)/\1/' -e 's|^db_path = .*|db_path = ""|' \
    -e 's|^listen_addr = .*|listen_addr = "127.0.0.1:0"|' \
    -e 's|^metrics_listen_addr = .*|metrics_listen_addr = "127.0.0.1:0"|' "$config" >"$work/every-key.toml"
: >"$work/every-key.log"
env -i PATH=/usr/bin:/bin TAVRIN_RELAY_TLS=0 JOURNAL_STREAM="$(stat -c %d:%i "$work/every-key.log")" \
  "$root/usr/bin/tavrin-relay-server" "$work/every-key.toml" >>"$work/every-key.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do
  grep -q '^<6>Tavrin relay (PLAIN HTTP — dev) listening on ' "$work/every-key.log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/every-key.log"; fail "every key of relay.toml taken in stops the relay"; }
  sleep 0.1
done
grep -q '^<6>Tavrin relay (PLAIN HTTP — dev) listening on ' "$work/every-key.log" ||
  { cat "$work/every-key.log"; fail "the relay with every key of relay.toml did not listen"; }
stop_relay

# Off loopback, as an operator's relay listens; the admin routes on.
sed -e 's|^listen_addr = .*|listen_addr = "0.0.0.0:0"|' \
    -e 's|^metrics_listen_addr = .*|metrics_listen_addr = "127.0.0.1:0"|' \
    -e 's|^# admin_enabled = .*|admin_enabled = true|' \
    -e "s|/var/lib/tavrin-relay/|$state/|" "$config" >"$work/relay.toml"
grep -q "$state/relay.sqlite" "$work/relay.toml" || fail "relay.toml keeps its store elsewhere"
grep -qx "admin_enabled = true" "$work/relay.toml" || fail "relay.toml does not show admin_enabled"

# Shipped as it is, the relay serves nothing: no roster lists it.
run_unit "$state" "$work/unlisted.log"
port=$(listening_port "$work/unlisted.log")
grep -qx '<6>Tavrin relay: membership=UNLISTED roster_source=NONE (data routes 503)' "$work/unlisted.log" ||
  { cat "$work/unlisted.log"; fail "the shipped relay is not unlisted"; }
poll='{"mailbox":"'$(printf 'a%.0s' $(seq 64))'","owner_token":[1,2,3]}'
answer=$(request POST "https://127.0.0.1:$port/v1/mailbox/poll" "$poll")
[[ $answer == "503 "*RelayNotInFinalizedRoster* ]] || fail "an unlisted poll answered $answer"
identity=$(request GET "https://127.0.0.1:$port/v1/relay/info" |
  python3 -c 'import json, sys; print(json.loads(sys.stdin.read().split(" ", 1)[1])["relay_pubkey"])')
stop_relay
[ -f "$state/relay.sqlite" ] || fail "the store is not in the state directory"
! grep -q "SQLite format 3" "$state/relay.sqlite" || fail "the store is not encrypted"

# A test network's roster lists it, named by the shipped drop-in filled in; a storage cap set by
# the environment is named as unread, since the file sets the caps; the admin token comes as a
# credential.
python3 - "$identity" "$work/roster.json" >"$work/root.pub" <<'PY'
import json, struct, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
member, path = sys.argv[1], sys.argv[2]
root, epoch = Ed25519PrivateKey.generate(), 1
signed = (b"tavrin-relay:v1:roster-snapshot" + bytes([1, 0x1F]) + struct.pack(">QI", epoch, 1)
          + bytes.fromhex(member))
with open(path, "w") as roster:
    json.dump({"epoch": epoch, "members": [member], "sig": root.sign(signed).hex()}, roster)
print(root.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex())
PY
sed -e "s|^#\(Environment=TAVRIN_RELAY_ROSTER_FILE=\).*|\1$work/roster.json|" \
    -e "s|^#\(Environment=TAVRIN_RELAY_ROSTER_ROOT_PUBKEY=\).*|\1$(cat "$work/root.pub")|" \
    "$root/usr/share/tavrin-relay/environment.conf" >"$dropins/environment.conf"
[ "$(grep -c '^Environment=TAVRIN_RELAY_ROSTER_' "$dropins/environment.conf")" = 2 ] ||
  fail "environment.conf does not show the roster settings"
printf '[Service]\nEnvironment=TAVRIN_RELAY_MAX_DB_BYTES=1000\n' >"$dropins/caps.conf"
admin_token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
echo "$admin_token" >"$credentials/env_TAVRIN_RELAY_ADMIN_TOKEN"
run_unit "$state" "$work/listed.log"
port=$(listening_port "$work/listed.log")
for line in '<6>Tavrin relay: membership=ROSTER_ACTIVE roster_source=FILE (data routes served)' \
            "<4>Tavrin relay: ВНИМАНИЕ: с файлом конфига $work/relay.toml эти переменные окружения НЕ ЧИТАЮТСЯ, действует файл: TAVRIN_RELAY_MAX_DB_BYTES (ключ max_db_bytes)"; do
  grep -qxF "$line" "$work/listed.log" || { cat "$work/listed.log"; fail "the relay did not say: $line"; }
done
! grep -v '^<[346]>' "$work/listed.log" || fail "lines without their priority reach the journal"
bundle='{"bundle":{"mailbox":"'$(printf 'a%.0s' $(seq 64))'","bundle_version":1,"signed_prekey_blob":[1],"signed_prekey_sig":[2],"one_time_prekeys":[]},"owner_token":[1,2,3]}'
answer=$(request POST "https://127.0.0.1:$port/v1/prekeys/publish" "$bundle")
[[ $answer == "200 "* ]] || fail "publishing a mailbox answered $answer"
answer=$(request POST "https://127.0.0.1:$port/v1/mailbox/poll" "$poll")
[[ $answer == "200 "* ]] || fail "a listed poll answered $answer"
answer=$(request GET "https://127.0.0.1:$port/v1/admin/stats" "" "$admin_token")
[[ $answer == "200 "* ]] || fail "the admin token from the credential was refused: $answer"
answer=$(request GET "https://127.0.0.1:$port/v1/admin/stats" "" "not-$admin_token")
[[ $answer == "403 "* ]] || fail "a wrong admin token answered $answer"
stop_relay

# An empty or short key is kept and refused, never replaced: a new key would make the store
# unreadable. The refusal ends with status 2, which the unit does not restart.
for key in "" 0123456789abcdef; do
  refused=$work/refused/tavrin-relay
  rm -rf "$work/refused" && mkdir -p -m 0700 "$refused"
  cp "$state/relay.sqlite" "$state/issuer.key" "$refused/"
  printf '%s' "$key" >"$refused/db.key"
  (cd "$refused" && umask 0077 && sh -ec "$key_step")
  [ "$(cat "$refused/db.key")" = "$key" ] || fail "the key step replaced a key of ${#key} bytes"
  sed "s|$state/|$refused/|" "$work/relay.toml" >"$work/refused.toml"
  start_refused=${start_line//$work\/relay.toml/$work/refused.toml}
  : >"$work/refused.log"
  status=0
  (cd "$refused" && env -i PATH=/usr/bin:/bin TAVRIN_RELAY_DB_KEY_FILE="$refused/db.key" \
     TAVRIN_RELAY_TOKEN_KEY="$refused/issuer.key" JOURNAL_STREAM="$(stat -c %d:%i "$work/refused.log")" \
     timeout 60 sh -c "$start_refused") >>"$work/refused.log" 2>&1 || status=$?
  [ $status = 2 ] || { cat "$work/refused.log"; fail "a key of ${#key} bytes ended the relay with $status"; }
  grep -q '^<3>relay startup error: ' "$work/refused.log" ||
    { cat "$work/refused.log"; fail "a key of ${#key} bytes was refused without an error line"; }
done

# A newer package over an operator's edited configuration: no prompt (dpkg reads no answer
# here), and the file stays as the operator left it, whatever the new example says.
sed -i 's|^mode = .*|mode = "invite-only"|' "$config"
echo "# kept by the operator" >>"$config"
cp "$config" "$work/edited.toml"
repacked=$work/repacked
dpkg-deb -R "$relay_deb" "$repacked"
sed -i "s/^Version: .*/Version: $version+1/" "$repacked/DEBIAN/control"
echo "# a later example" >>"$repacked/usr/share/tavrin-relay/relay.toml"
dpkg-deb --root-owner-group -Znone -b "$repacked" "$work/newer.deb" >/dev/null
install_debs "$work/newer.deb"
[ "$(installed_version tavrin-relay-server)" = "install ok installed $version+1" ] ||
  fail "the newer package is $(installed_version tavrin-relay-server)"
cmp -s "$config" "$work/edited.toml" || fail "the upgrade changed the operator's relay.toml"

# A purge takes the configuration with the secrets the operator gave the service; the store and
# its key are the state directory's, which stays.
echo "$admin_token" >"$root/etc/tavrin-relay/credentials/TAVRIN_RELAY_ADMIN_TOKEN"
dpkg_in_root --purge tavrin-relay-server
[ ! -e "$root/etc/tavrin-relay" ] || fail "a purge left $(find "$root/etc/tavrin-relay" | xargs)"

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
  TAVRIN_RELAY_ADDR=127.0.0.1:$local_port TAVRIN_AUTOMATION=1 TAVRIN_DEVNET_GENESIS=$(printf 'ab%.0s' $(seq 32)) \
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
# A release whatever the build's network settings: the developer switches it was given are
# refused in one line, and no automation socket opens into its page.
grep -qxF "tavrin-messenger-desktop: TAVRIN_AUTOMATION, TAVRIN_DEVNET_GENESIS refused: a release build opens no automation socket and takes its chain from its release data only" "$work/desktop.out" ||
  { cat "$work/desktop.out"; echo "the packaged program took developer switches" >&2; exit 1; }
[ ! -e "$msg_dir/automation.sock" ] || { echo "the packaged program opened its automation socket" >&2; exit 1; }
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
if [ -n "$lintian_pid" ]; then
  wait "$lintian_pid" ||
    { cat "$work/lintian.log"; fail "lintian reports errors or warnings that are not overridden"; }
fi
echo "packages: $(basename "$desktop_deb") $(basename "$relay_deb"): checked"
