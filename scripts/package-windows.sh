#!/usr/bin/env bash
# Builds the Windows download into build-windows/: a ZIP of the program and
# its documents, and an installer made with NSIS (Debian's makensis).
#   kestovane-<version>-windows-x64.zip
#   kestovane-<version>-windows-x64.exe
# Builds the Windows program first (scripts/build-windows.sh, which names or
# installs what is missing).
#
#   --check   then, under Wine in a prefix of its own: install silently, run
#             the installed program's --version, uninstall silently and see
#             that nothing of it is left
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = "--check" ] && check=1
out=${KESTOVANE_WINDOWS_DIR:-build-windows}
scripts/build-windows.sh --target kestovane
(cd "$out" && cpack -G "ZIP;NSIS")
ls -l "$out"/kestovane-*-windows-x64.zip "$out"/kestovane-*-windows-x64.exe
[ "$check" = 1 ] || exit 0

installer=$(ls "$out"/kestovane-*-windows-x64.exe)
export WINEPREFIX="$PWD/$out/wine-install-check" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
folder="$WINEPREFIX/drive_c/Program Files/Kestovane"
wine "$installer" /S
wineserver -w
wine 'C:\Program Files\Kestovane\kestovane.exe' --version | grep -q '^kestovane ' ||
  { echo "the installed program does not answer --version" >&2; exit 1; }
ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestovane/Kestovane.lnk" >/dev/null
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestovane' >/dev/null
# The uninstaller copies itself aside and returns at once: wait for it.
wine "$folder/Uninstall.exe" /S
wineserver -w
left=$(find "$WINEPREFIX/drive_c" -iname '*kestovane*')
if [ -n "$left" ] || wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestovane' >/dev/null 2>&1 ||
   wine reg query 'HKLM\Software\The Kestovane developers' >/dev/null 2>&1; then
  echo "the uninstaller left: ${left:-registry keys}" >&2
  exit 1
fi
echo "installer check: installed, answered --version, uninstalled"
