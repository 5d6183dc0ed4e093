#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a
# package manager read there; then builds the Debian package and checks its
# control data and contents. Also checks that a relink gives the program a
# new build stamp. Called by scripts/test.sh after the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KESTOVANE_BUILD_DIR:-build}
id=org.kestovane.Kestovane
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

# --- a relink is a new build: the program carries the moment of its link ---
stamp() { sed -n 's/.*BuildTime() { return "\(.*\)"; }/\1/p' "$build/kestovane_build_stamp.cpp"; }
before=$(stamp)
grep -aq "$before" "$build/kestovane" || fail "the program does not hold its build stamp $before"
sleep 1
rm -f "$build/kestovane"
cmake --build "$build" --target kestovane >/dev/null
after=$(stamp)
[ "$after" != "$before" ] || fail "a relink kept the build stamp $before"
grep -aq "$after" "$build/kestovane" || fail "the relinked program does not hold its new stamp $after"

# --- cmake --install into a temporary prefix ---
prefix="$work/prefix"
cmake --build "$build" --target kestovane kestovane-sim kestovane_man >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kestovane bin/kestovane-sim \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/man/man1/kestovane.1.gz share/man/man1/kestovane-sim.1.gz \
         share/doc/kestovane/README.md share/doc/kestovane/SERIAL.md \
         share/doc/kestovane/examples/70-kestovane-modemmanager.rules; do
  [ -s "$prefix/$f" ] || fail "not installed: $f"
done
for size in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  file -b "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png is not a ${size}x${size} PNG"
done
[ ! -e "$prefix/lib/udev" ] || fail "the udev rule must not be installed where udev reads it"
desktop-file-validate "$prefix/share/applications/$id.desktop"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "the launcher does not name the icon"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
man -l "$prefix/share/man/man1/kestovane.1.gz" 2>/dev/null | grep -q -- "--console" || fail "the manual page lacks --console"
man -l "$prefix/share/man/man1/kestovane.1.gz" 2>/dev/null | grep -q "usermod" || fail "the manual page lacks the group"
man -l "$prefix/share/man/man1/kestovane.1.gz" 2>/dev/null | grep -qF '[\P]' || fail "the manual page's synopsis lost the \\P argument"
man -l "$prefix/share/man/man1/kestovane-sim.1.gz" 2>/dev/null | grep -q -- "--expect-hex" || fail "the simulator's manual page lacks its options"
"$prefix/bin/kestovane" --help | grep -q -- "--console" || fail "the installed program does not run"
"$prefix/bin/kestovane-sim" --help >/dev/null || fail "the installed simulator does not run"

# --- the Debian package ---
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/kestovane_*.deb)
control=$(dpkg-deb -I "$deb")
contents=$(dpkg-deb -c "$deb")
echo "$control" | grep -q "^ Package: kestovane$" || fail "package name"
depends=$(echo "$control" | sed -n 's/^ Depends: //p')
for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6; do
  echo "$depends" | grep -q "\b$lib\b" || fail "Depends lacks $lib (found from the binaries): $depends"
done
echo "$control" | grep -q "usermod -aG dialout" || fail "the description does not say how to join the ports' group"
for f in ./usr/bin/kestovane ./usr/bin/kestovane-sim ./usr/share/applications/$id.desktop \
         ./usr/share/metainfo/$id.metainfo.xml ./usr/share/icons/hicolor/48x48/apps/$id.png \
         ./usr/share/man/man1/kestovane.1.gz ./usr/share/doc/kestovane/examples/70-kestovane-modemmanager.rules; do
  echo "$contents" | grep -q " $f\$" || fail "the package lacks $f"
done
echo "$contents" | grep -q "udev/rules.d" && fail "the package installs a udev rule"
dpkg-deb -x "$deb" "$work/unpacked"
file "$work/unpacked/usr/bin/kestovane" | grep -q ", stripped" || fail "the packaged program is not stripped"
echo "check-install: install, launcher, metainfo, manual pages and package are in order ($(du -k "$deb" | cut -f1) KiB)"
