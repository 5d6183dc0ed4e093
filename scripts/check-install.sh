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
# A path that only means something in the source tree: a program in build/,
# a script, a document under docs/ or sources.
source_path='(^|[^/[:alnum:]_.-])(build|scripts|docs|src|tools|tests|bench|data|cmake)/'
# Installed texts name installed places: no source-tree path in the manual
# pages and the user's documents under the prefix $1, and the documents'
# folder as $2.
names_installed_paths() {
  local root=$1 docdir=$2 page doc
  for page in "$root"/share/man/man1/*.1.gz; do
    MANWIDTH=200 man -l "$page" 2>/dev/null | grep -En "$source_path" && fail "$page names a source-tree path"
  done
  zcat "$root/share/man/man1/kestovane.1.gz" | grep -qF "$docdir/CONSOLE.md" ||
    fail "the manual page does not name $docdir/CONSOLE.md"
  for doc in README CONSOLE SERIAL SIMULATOR GANG; do
    grep -En "$source_path" "$root/share/doc/kestovane/$doc.md" && fail "the installed $doc.md names a source-tree path"
  done
  grep -qF "$docdir/SERIAL.md" "$root/share/doc/kestovane/README.md" || fail "the installed README does not name $docdir/SERIAL.md"
  grep -q "^    kestovane --console" "$root/share/doc/kestovane/README.md" || fail "the installed README does not run kestovane"
  return 0
}
# Debian's hardening and strip: read-only relocations bound at start, the
# stack protector, fortified libc calls, and no compilers' notes.
hardened() {
  local program=$1 elf symbols
  elf=$(readelf -lSdW "$program")
  symbols=$(nm -D "$program")
  grep -q GNU_RELRO <<<"$elf" || fail "$program: no read-only relocations"
  grep -q BIND_NOW <<<"$elf" || fail "$program: relocations not bound at start"
  grep -q " __stack_chk_fail" <<<"$symbols" || fail "$program: no stack protector"
  grep -q " __[a-z]*_chk" <<<"$symbols" || fail "$program: no fortified libc calls"
  grep -q '\.comment' <<<"$elf" && fail "$program keeps its .comment section"
  return 0
}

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
cmake --build "$build" --target kestovane kestovane-sim kestovane_man kestovane_changelog >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kestovane bin/kestovane-sim \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/man/man1/kestovane.1.gz share/man/man1/kestovane-sim.1.gz \
         share/doc/kestovane/README.md share/doc/kestovane/SERIAL.md \
         share/doc/kestovane/copyright share/doc/kestovane/changelog.gz \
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
grep -q "<project_license>MIT</project_license>" "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not give the licence"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
man -l "$prefix/share/man/man1/kestovane.1.gz" 2>/dev/null | grep -q -- "--console" || fail "the manual page lacks --console"
man -l "$prefix/share/man/man1/kestovane.1.gz" 2>/dev/null | grep -q "usermod" || fail "the manual page lacks the group"
man -l "$prefix/share/man/man1/kestovane.1.gz" 2>/dev/null | grep -qF '[\P]' || fail "the manual page's synopsis lost the \\P argument"
man -l "$prefix/share/man/man1/kestovane-sim.1.gz" 2>/dev/null | grep -q -- "--expect-hex" || fail "the simulator's manual page lacks its options"
"$prefix/bin/kestovane" --help | grep -q -- "--console" || fail "the installed program does not run"
"$prefix/bin/kestovane-sim" --help >/dev/null || fail "the installed simulator does not run"
names_installed_paths "$prefix" "$prefix/share/doc/kestovane"
hardened "$prefix/bin/kestovane"
hardened "$prefix/bin/kestovane-sim"
# The copyright file carries LICENSE's holder and terms.
copyright=$prefix/share/doc/kestovane/copyright
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$copyright" || fail "the copyright file lacks LICENSE's holder"
# (the last paragraph: "License: MIT", then the terms, a blank line as " .")
diff <(sed '1,/^Copyright (c)/d' LICENSE | sed '1{/^$/d}') \
     <(awk 'BEGIN { RS = "" } END { print }' "$copyright" | sed '1d; s/^ //; s/^\.$//') ||
  fail "the copyright file's terms are not LICENSE's"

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
hardened "$work/unpacked/usr/bin/kestovane"
hardened "$work/unpacked/usr/bin/kestovane-sim"
names_installed_paths "$work/unpacked/usr" /usr/share/doc/kestovane
[ -s "$work/unpacked/usr/share/doc/kestovane/copyright" ] || fail "the package has no copyright file"
version=$(echo "$control" | sed -n 's/^ Version: //p')
maintainer=$(echo "$control" | sed -n 's/^ Maintainer: //p')
changes=$(zcat "$work/unpacked/usr/share/doc/kestovane/changelog.gz" | dpkg-parsechangelog -l-)
[ "$(echo "$changes" | sed -n 's/^Version: //p')" = "$version" ] || fail "the changelog's last entry is not version $version"
[ "$(echo "$changes" | sed -n 's/^Maintainer: //p')" = "$maintainer" ] || fail "the changelog is not signed by $maintainer"
echo "$maintainer" | grep -q "@localhost>" && fail "the maintainer has no real address: $maintainer"
# Debian's own checks of a package: any error fails, warnings are shown.
if ! said=$(lintian --fail-on error "$deb" 2>&1); then
  echo "$said" >&2
  fail "lintian reports errors in the package"
fi
echo "$said" | grep -v "^running with root privileges" || true
echo "check-install: install, launcher, metainfo, manual pages and package are in order ($(du -k "$deb" | cut -f1) KiB)"
