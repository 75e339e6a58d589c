#!/usr/bin/env bash
# Builds the Debian package as a release (feed and key given at configure time) and checks it:
# its contents and modes, its desktop entry, metainfo and lintian. Run as root, it also installs
# the package for real, runs the installed program headless against the stand-ins (connect,
# "Backend connected", an update to a newer signed package that relaunches), and purges it again
# however the test ends, leaving the machine as it was.
#
#   scripts/package_test.sh <build-dir with the stand-ins, e.g. build/ci>
#   QUORVEL_PACKAGE_INSTALL=0   check the package only, even as root
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$PWD
tests_build=$(cd "${1:?usage: package_test.sh <build-dir>}" && pwd)
standins="$tests_build/bin/quorvel-standins"
work="$root/build/package-test"
build="$work/build"
mkdir -p "$work"
started=$SECONDS
fail() { echo "package test: $*" >&2; exit 1; }

# The stand-in feed's signing key, kept in its state folder: the release build trusts it.
rm -rf "$work/standins"
info=$("$standins" --state-dir "$work/standins" </dev/null | head -n 1)
pubkey=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["update_pubkey"])' "$info")

version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
next_version="${version%.*}.$(( ${version##*.} + 1 ))"
package_at() { # version; through the README's own command
  QUORVEL_PACKAGE_BUILD_DIR="$build" bash scripts/package.sh -DQUORVEL_PACKAGE_VERSION="$1" \
    -DQUORVEL_UPDATE_URL=https://releases.quorvel.invalid/quorvel/update.json \
    -DQUORVEL_UPDATE_PUBKEY="$pubkey" \
    >"$work/build-$1.log" 2>&1 || { tail -n 30 "$work/build-$1.log" >&2; fail "building the $1 package failed"; }
  # The page just built is the one the program embeds: its version is the configured one.
  grep -lqE "[\`\"']${1//./\\.}[\`\"']" ui/dist/assets/index-*.js || fail "the $1 package's page carries another version"
  echo "$build/package/quorvel_$1_amd64.deb"
}
# The newer release the updater installs: the same tree, another version. It is built first, so
# the page left in ui/dist afterwards is the project's own version again.
next_deb=$(package_at "$next_version")
deb=$(package_at "$version")
echo "package test: built $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) and $(basename "$next_deb") in $((SECONDS - started)) s"

# Contents and modes.
listing=$(dpkg-deb -c "$deb")
expect() { grep -qE "$1" <<<"$listing" || fail "the package lacks $2"; }
expect '^-rwxr-xr-x root/root .* \./usr/lib/quorvel/quorvel$' "the program (0755 root)"
expect '^-rwxr-xr-x root/root .* \./usr/lib/quorvel/fax-sidecar$' "the sidecar beside the program"
expect '^lrwxrwxrwx root/root .* \./usr/bin/quorvel -> \.\./lib/quorvel/quorvel$' "the command"
expect '^lrwxrwxrwx root/root .* \./usr/lib/quorvel/shared -> /var/lib/quorvel$' "the shared folder"
expect '^-rw-r--r-- root/root .* \./usr/share/applications/com\.brightwell\.quorvel\.desktop$' "the desktop entry"
expect '^-rw-r--r-- root/root .* \./usr/share/metainfo/com\.brightwell\.quorvel\.metainfo\.xml$' "the metainfo"
for size in 32x32 128x128 256x256; do
  expect "\./usr/share/icons/hicolor/$size/apps/com\.brightwell\.quorvel\.png$" "the $size icon"
done
expect '\./usr/share/doc/quorvel/copyright$' "the copyright file"
expect '\./usr/share/man/man1/quorvel\.1\.gz$' "the manual page"
if grep -E '^[-d].{4}w|^[-d].{7}w' <<<"$listing" | grep -q .; then
  fail "files writable by group or others: $(grep -E '^[-d].{4}w|^[-d].{7}w' <<<"$listing")"
fi
control=$(dpkg-deb -f "$deb" Package Version Depends Recommends Suggests)
for want in "Version: $version" "libwebkit2gtk-4.1-0" "libsane1" "cups-client" "adduser" \
            "Recommends: pkexec" "Suggests: sane-airscan, printer-driver-cups-pdf"; do
  grep -qF "$want" <<<"$control" || fail "the control data lacks \"$want\": $control"
done
depends=$(dpkg-deb -f "$deb" Depends)
[ "$(tr ',' '\n' <<<"$depends" | grep -c '^ *libsane1\b')" = 1 ] || fail "libsane1 is not named once in Depends: $depends"
# Recommends are installed by default: none may bring a network service to the workstation.
for daemon in sane-airscan ipp-usb avahi-daemon libnss-mdns; do
  if tr ',|' '\n\n' <<<"$(dpkg-deb -f "$deb" Recommends)" | grep -qx " *$daemon\( .*\)\?"; then
    fail "the package recommends $daemon"
  fi
done
unpacked="$work/unpacked"
rm -rf "$unpacked" && dpkg-deb -x "$deb" "$unpacked"
for bin in quorvel fax-sidecar; do
  file "$unpacked/usr/lib/quorvel/$bin" | grep -q ', stripped' || fail "$bin is not stripped"
done
if grep -rlaF "$root" "$unpacked" | grep -q .; then fail "build paths in $(grep -rlaF "$root" "$unpacked")"; fi
desktop-file-validate "$unpacked/usr/share/applications/com.brightwell.quorvel.desktop"
appstreamcli validate --no-net --pedantic "$unpacked/usr/share/metainfo/com.brightwell.quorvel.metainfo.xml" >/dev/null \
  || appstreamcli validate --no-net "$unpacked/usr/share/metainfo/com.brightwell.quorvel.metainfo.xml"
lintian_out=$(lintian -I --fail-on error "$deb") || { echo "$lintian_out" >&2; fail "lintian found errors"; }
if grep -E ': hardening-' <<<"$lintian_out"; then fail "the programs lack hardening (lintian above)"; fi

# One version: the package's, the program's, its sidecar's (and the page's, checked as it was built).
for pair in "$deb:$version" "$next_deb:$next_version"; do
  pkg=${pair%:*} want=${pair##*:}
  [ "$(dpkg-deb -f "$pkg" Version)" = "$want" ] || fail "$(basename "$pkg") has version $(dpkg-deb -f "$pkg" Version)"
  dir="$work/version-$want"
  rm -rf "$dir" && mkdir -p "$dir/root" "$dir/home" && dpkg-deb -x "$pkg" "$dir/root"
  said=$("$dir/root/usr/lib/quorvel/quorvel" --version)
  [ "$said" = "quorvel $want" ] || fail "the $want program says \"$said\""
  said=$(printf '{"id":1,"method":"get_version","params":null}\n' |
    HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" XDG_CONFIG_HOME="$dir/home/config" \
    timeout 30 "$dir/root/usr/lib/quorvel/fax-sidecar" 2>/dev/null | grep '"id":1' || true)
  [ "$said" = "{\"id\":1,\"result\":{\"version\":\"$want\"}}" ] || fail "the $want sidecar answers \"$said\""
done
echo "package test: contents, desktop entry, metainfo, lintian, hardening and one version pass ($((SECONDS - started)) s)"

if [ "$(id -u)" -ne 0 ] || [ "${QUORVEL_PACKAGE_INSTALL:-1}" = 0 ]; then
  echo "package test: not root, so the package is not installed"
  exit 0
fi

# Installing for real: one run at a time on this machine, and only where it is not installed.
exec 9>/var/lock/quorvel-package-test.lock
flock 9
if dpkg-query -W -f '${Status}' quorvel 2>/dev/null | grep -q 'ok installed'; then
  echo "package test: quorvel is already installed here; not installing over it"
  exit 0
fi
before=$(dpkg-query -W -f '${Package}\n' | sort)
restore() {
  status=$?
  # The installed program and sidecar this test started (nothing else runs them: see the lock).
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      /usr/lib/quorvel/*) pid=${exe#/proc/}; kill -TERM "${pid%/exe}" 2>/dev/null || true ;;
    esac
  done
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quorvel >/dev/null 2>&1 || true
  added=$(comm -13 <(echo "$before") <(dpkg-query -W -f '${Package}\n' | sort))
  [ -z "$added" ] || DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $added >/dev/null 2>&1 || true
  [ ! -e /var/lib/quorvel ] && [ ! -e /usr/lib/quorvel ] && ! getent group quorvel >/dev/null \
    || { echo "package test: the purge left traces" >&2; status=1; }
  exit $status
}
trap restore EXIT
# As an administrator would install it: with what it recommends.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >/dev/null
for daemon in avahi-daemon ipp-usb sane-airscan libnss-mdns; do
  if ! grep -qx "$daemon" <<<"$before" && dpkg-query -W -f '${Status}' "$daemon" 2>/dev/null | grep -q 'ok installed'; then
    fail "installing the package also installed $daemon"
  fi
done
[ "$(stat -c '%a %U %G' /var/lib/quorvel/config)" = "2770 root quorvel" ] || fail "/var/lib/quorvel/config: $(stat -c '%a %U %G' /var/lib/quorvel/config)"
[ "$(stat -c '%a %G' /var/lib/quorvel/config/config.json)" = "660 quorvel" ] || fail "config.json is not 0660 quorvel"
[ "$(stat -c '%a %G' /var/lib/quorvel/config/machine.key)" = "640 quorvel" ] || fail "machine.key is not 0640 quorvel"
[ "$(quorvel --version)" = "quorvel $version" ] || fail "quorvel --version: $(quorvel --version)"

dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
  python3 tests/blackbox/package_install.py "$tests_build" "$work/standins" "$next_deb" "$next_version"
echo "package test: installed, connected, received, sent, updated to $next_version and purged ($((SECONDS - started)) s)"
