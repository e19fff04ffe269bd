#!/usr/bin/env bash
# The Windows round of tests: cross-builds quillon-cli.exe (scripts/build-windows.sh), runs it
# under wine and compares every file it writes, byte for byte, with what the Linux quillon-cli
# writes for the same commands on the same inputs. Then the cases only Windows has: names
# with accents and Japanese characters, paths with backslashes and drive letters, a file
# above 2 GiB, names that differ only in letter case, the open archive under another name,
# every in-place verb under non-ASCII folders with the history in the user's profile (then
# undone), object names in a code page, a folder path over 260 characters, PNG import.
#
#   bash scripts/test-windows.sh
#
# QUILLON_LINUX_CLI: the Linux quillon-cli to compare with (default: a release build in
#   build/linux-cli). QUILLON_WINEPREFIX: the wine prefix, made on the first run (default
#   /tmp/quillon-wine-UID). QUILLON_KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

QUILLON_WINDOWS_TESTS=ON bash scripts/build-windows.sh
WINBUILD=$ROOT/${QUILLON_WINDOWS_BUILD:-build/windows}
EXE=$WINBUILD/quillon-cli.exe

if ! command -v python3 >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3
fi

LINUX_CLI=${QUILLON_LINUX_CLI:-}
if [ -z "$LINUX_CLI" ]; then
  cmake -S . -B build/linux-cli -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_GUI=OFF -DQUILLON_TESTS=OFF >/dev/null
  cmake --build build/linux-cli --target quillon-cli
  LINUX_CLI=$ROOT/build/linux-cli/quillon-cli
fi
LINUX_CLI=$(realpath "$LINUX_CLI")

WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
export WINEPREFIX=${QUILLON_WINEPREFIX:-/tmp/quillon-wine-$(id -u)}
export WINEDEBUG=-all
# Wine turns the arguments and file names into UTF-16 by the locale's character set.
export LC_ALL=C.UTF-8
if [ ! -d "$WINEPREFIX" ]; then
  start=$(date +%s%N)
  "$WINE" "$EXE" --version >/dev/null 2>&1
  echo "Made the wine prefix $WINEPREFIX in $((($(date +%s%N) - start) / 1000000)) ms"
fi
# One wine server for the whole round. A server that exits between two runs (it does after a few
# idle seconds) boots the prefix again on the next run, and that boot resets the user's profile
# folders that the round sets below.
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || WINESERVER=$(dirname "$WINE")/wineserver
"$WINESERVER" -w # the server of an earlier run, or of the prefix's making, ends first
"$WINESERVER" -p
"$WINE" "$EXE" --version >/dev/null 2>&1

WORK=$(mktemp -d /tmp/quillon-windows.XXXXXX)
# The undo history of both programs stays in this round's folder, not in the user's state folder.
export XDG_STATE_HOME=$WORK/state
if [ "${QUILLON_KEEP:-0}" != "1" ]; then trap '"$WINESERVER" -k 2>/dev/null || true; rm -rf "$WORK"' EXIT; else
  trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
  echo "Work folder: $WORK"
fi
L=$WORK/linux   # the Linux program works here
W=$WORK/windows # the .exe works here, on the same inputs
mkdir -p "$L" "$W" "$WORK/logs"
AFS_MAKER=$ROOT/tests/windows/make_afs.py

passed=0
failed=0
failures=()
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  failures+=("$1")
  echo "FAIL: $1" >&2
  [ -z "${2:-}" ] || printf '%s\n' "$2" | head -20 | sed 's/^/    /' >&2
}

# Messages name paths with the platform's separator and end lines with CR LF on Windows.
normalised() { tr -d '\r' <"$1" | sed 's#\\#/#g'; }

# run NAME WHERE ARGS...: runs the Linux program (WHERE=linux) or the .exe (WHERE=windows) in
# its folder, keeping stdout, stderr and the exit code under logs/NAME.WHERE.*.
run() {
  local name=$1 where=$2
  shift 2
  local log=$WORK/logs/$name.$where rc=0
  if [ "$where" = linux ]; then
    (cd "$L" && "$LINUX_CLI" "$@") >"$log.out" 2>"$log.err" </dev/null || rc=$?
  else
    (cd "$W" && "$WINE" "$EXE" "$@") >"$log.out" 2>"$log.err" </dev/null || rc=$?
  fi
  echo "$rc" >"$log.rc"
}

# both NAME ARGS...: the same command for both programs; their exit codes and messages
# must agree.
both() {
  local name=$1
  shift
  run "$name" linux "$@"
  run "$name" windows "$@"
  local log=$WORK/logs/$name
  if [ "$(cat "$log.linux.rc")" != "$(cat "$log.windows.rc")" ]; then
    fail "$name: exit code $(cat "$log.windows.rc") on Windows, $(cat "$log.linux.rc") on Linux" \
      "$(cat "$log.windows.err")"
    return
  fi
  local d
  for stream in out err; do
    if ! d=$(diff <(normalised "$log.linux.$stream") <(normalised "$log.windows.$stream")); then
      fail "$name: std$stream differs (< Linux, > Windows)" "$d"
      return
    fi
  done
  pass
}

# same PATH: the file or folder PATH holds the same bytes under both programs' folders.
same() {
  local d
  if [ ! -e "$L/$1" ]; then
    fail "$1: the Linux program did not write it"
  elif ! d=$(diff -r "$L/$1" "$W/$1" 2>&1); then
    fail "$1: differs between Linux and Windows" "$d"
  else
    pass
  fi
}

# expect NAME CODE: the .exe's run NAME ended with exit code CODE.
expect() {
  local rc
  rc=$(cat "$WORK/logs/$1.windows.rc")
  if [ "$rc" = "$2" ]; then pass; else fail "$1: exit code $rc, expected $2" "$(cat "$WORK/logs/$1.windows.err")"; fi
}

# on_both COMMAND...: a shell command run in both folders (preparing inputs). A command that
# fails there (a file an earlier step should have written is missing) is counted as failed.
on_both() {
  (cd "$L" && eval "$*") 2>"$WORK/logs/on_both.err" || fail "preparing on Linux: $*" "$(cat "$WORK/logs/on_both.err")"
  (cd "$W" && eval "$*") 2>"$WORK/logs/on_both.err" || fail "preparing on Windows: $*" "$(cat "$WORK/logs/on_both.err")"
}

# Windows path of a file under the .exe's folder: drive Z: is the Linux root under wine.
winpath_of() { printf 'Z:%s' "$(printf '%s' "$1" | sed 's#/#\\#g')"; }
winpath() { winpath_of "$W/$1"; }

round_start=$(date +%s%N)

# ---- the tests of the Windows file layer ----
# QUILLON_CLI_EXE: the .exe, for the cases that run it while the test holds a file open.
if (cd "$WORK" && QUILLON_CLI_EXE="$(winpath_of "$EXE")" "$WINE" "$WINBUILD/tests/windows/quillon_windows_tests.exe" --gtest_brief=1) >"$WORK/logs/gtest.out" 2>&1; then
  pass
else
  fail "quillon_windows_tests.exe" "$(grep -v '^\[ *\(RUN\|OK\) ' "$WORK/logs/gtest.out" | tail -40)"
fi

# ---- the demo set, listed ----
both make-demo make-demo demo
same demo
both list-afs list demo/demo.afs
both list-json list demo/demo.afs --json
both list-xpr-object list demo/demo.afs --object 5
both list-xpr list demo/stage01.xpr
both list-cat list demo/demo.cat
both version --version

# ---- objects: export, same-size import in place, import with a rebuild ----
on_both 'cp demo/demo.afs work.afs'
both export-objects export-objects work.afs objects
same objects
both export-object export-object work.afs 5 stage.xpr --with-cat
same stage.xpr
same stage01.cat
on_both 'printf "CHANGED" | dd of=objects/readme.txt bs=1 seek=4 conv=notrunc status=none'
both import-object import-object work.afs 0 objects/readme.txt
same work.afs
on_both 'head -c 5000 /dev/zero | tr "\0" "q" >> objects/stage01.bin; head -c 300 objects/MENUDATA > m && mv m objects/MENUDATA'
both import-objects-rebuild import-objects work.afs objects --rebuild-to rebuilt.afs
same rebuilt.afs
same work.afs
both import-objects-smaller import-objects work.afs objects --allow-smaller --rebuild-to rebuilt2.afs
same work.afs
both list-rebuilt list rebuilt.afs

# ---- XPR model export and rebuild ----
both export-model export-model demo/stage01.xpr model
same model
both rebuild-xpr rebuild-xpr demo/stage01.xpr model stage01 rebuilt.xpr
same rebuilt.xpr

# ---- textures: DDS export and import, previews ----
on_both 'cp demo/demo.afs tex.afs'
for scheme in 0 1 2; do
  both "export-textures-$scheme" export-textures tex.afs "dds$scheme" --all --scheme "$scheme"
  same "dds$scheme"
done
on_both 'for f in dds0/*.dds; do printf "\x11\x22\x33\x44" | dd of="$f" bs=1 seek=200 conv=notrunc status=none; done'
both import-textures import-textures tex.afs dds0 --scheme 0 --check-sizes
same tex.afs
on_both 'cp demo/textures_dxt1.xpr loose.xpr'
both export-textures-loose export-textures loose.xpr ddsloose
same ddsloose
both import-textures-loose import-textures loose.xpr ddsloose
same loose.xpr
both preview preview demo/stage01.xpr 0 preview.png
same preview.png
both preview-blend preview demo/demo.afs 1 preview-blend.png --object 4 --alpha-blend
same preview-blend.png
both decode decode dds0/textures_dxt1.00.dds decoded.png
same decoded.png

# ---- patches ----
on_both 'cp demo/demo.afs original.afs && cp demo/demo.afs modified.afs'
on_both 'printf "PATCHED" | dd of=modified.afs bs=1 seek=$((0x81000 + 300)) conv=notrunc status=none'
on_both 'printf "ALSO" | dd of=modified.afs bs=1 seek=$((0xb7000 + 100)) conv=notrunc status=none'
both make-patch make-patch original.afs modified.afs one.tol --object 2
same one.tol
on_both 'cp original.afs target.afs'
both apply-patch apply-patch target.afs one.tol --object 2
same target.afs
both make-patch-file make-patch original.afs modified.afs whole.tol
same whole.tol
on_both 'cp original.afs whole.afs'
both apply-patch-file apply-patch whole.afs whole.tol
same whole.afs
both make-patches make-patches original.afs modified.afs patches --all
same patches
on_both 'cp original.afs batch.afs'
both apply-patches apply-patches batch.afs patches
same batch.afs
# ---- the editors' verbs, a dry run and a JSON report ----
on_both 'cp demo/demo.afs edit.afs && cp demo/stage01.xpr edit.xpr && cp demo/demo.cat edit.cat'
both set-entry set-entry edit.afs 3 --date "2004/07/01 12:00:00" --length 3000
both tune-texture tune-texture edit.afs 0 --object 5 --transparency yes
both tune-texture-loose tune-texture edit.xpr 1 --width 32 --height 128 --transparency-256 yes
both set-material set-material edit.cat 1 --Power 12 --Diffuse-r 0.5
same edit.afs
same edit.xpr
same edit.cat
both set-entry-json set-entry edit.afs 4 --length 7 --json
same edit.afs
on_both 'cp edit.afs dry.afs'
both apply-patch-dry apply-patch dry.afs one.tol --object 2 --dry-run
same dry.afs
both export-ppf export-ppf one.tol one.ppf
same one.ppf
both import-ppf import-ppf one.ppf again.tol --length 45056
same again.tol
both export-ppf-over export-ppf whole.tol one.ppf
same one.ppf

# ---- the sample files, where the shared folder is there ----
SAMPLES=$ROOT/../shared/samples
if [ -d "$SAMPLES" ]; then
  on_both "mkdir -p samples && cp '$SAMPLES'/afs/*.afs '$SAMPLES'/xpr/*.xpr samples/ && chmod u+w samples/*"
  for f in "$SAMPLES"/afs/*.afs; do
    b=$(basename "$f" .afs)
    both "sample-list-$b" list "samples/$b.afs"
    both "sample-export-$b" export-objects "samples/$b.afs" "sample-$b"
    same "sample-$b"
  done
  for f in "$SAMPLES"/xpr/*.xpr; do
    b=$(basename "$f" .xpr)
    both "sample-list-$b" list "samples/$b.xpr"
    both "sample-textures-$b" export-textures "samples/$b.xpr" "sample-dds-$b"
    same "sample-dds-$b"
  done
else
  echo "Skipping the sample files: $SAMPLES is not there"
fi

# ---- Windows only: UTF-8 names ----
# Object names with accents and Japanese characters, exported under a folder whose name has
# both, and imported back from there.
on_both "python3 '$AFS_MAKER' names.afs 'café.bin:3000' '説明ファイル.txt:500' 'plain.dat:100'"
both unicode-list list names.afs
UNI='出力/Ünïcødé フォルダ'
both unicode-export export-objects names.afs "$UNI"
same "$UNI"
if [ -f "$W/$UNI/説明ファイル.txt" ] && [ -f "$W/$UNI/café.bin" ]; then pass; else
  fail "unicode-export: the files are not named café.bin and 説明ファイル.txt" "$(ls "$W/$UNI" 2>&1)"
fi
both unicode-export-one export-object names.afs 1 "$UNI/もう一つ.txt"
same "$UNI/もう一つ.txt"
on_both "printf 'xyz' | dd of='$UNI/説明ファイル.txt' bs=1 seek=10 conv=notrunc status=none"
both unicode-import import-objects names.afs "$UNI"
same names.afs
both unicode-demo make-demo "デモ/démo"
same "デモ/démo"

# ---- Windows only: backslashes and drive letters ----
run backslash-export windows export-object 'demo\demo.afs' 2 'sub\..\dxt1 copy.xpr'
expect backslash-export 0
run backslash-reference linux export-object demo/demo.afs 2 'dxt1 copy.xpr'
same 'dxt1 copy.xpr'
run drive-export windows export-objects "$(winpath demo/demo.afs)" "$(winpath 'drive objects')"
run drive-reference linux export-objects demo/demo.afs 'drive objects'
expect drive-export 0
same 'drive objects'
run drive-list windows list "$(winpath demo/demo.afs)"
if diff -q <(tr -d '\r' <"$WORK/logs/drive-list.windows.out") <(tr -d '\r' <"$WORK/logs/list-afs.windows.out") >/dev/null; then
  pass
else
  fail "drive-list: the listing through Z:\\ differs from the plain one"
fi
# A path that begins with a slash is a path, not an option.
run slash-list windows list "$W/demo/demo.afs"
expect slash-list 0
run backslash-textures windows export-textures 'demo\demo.afs' 'dds back\slash' --object 2
run backslash-textures-ref linux export-textures demo/demo.afs 'dds back/slash' --object 2
expect backslash-textures 0
same 'dds back/slash'

# ---- Windows only: the open archive under another name ----
# Other letter case, a dot folder, a drive path and a hard link all name the open archive:
# it is never truncated to become the target.
on_both 'cp demo/demo.afs self.afs && ln self.afs self-link.afs'
for target in 'SELF.AFS' '.\self.afs' "$(winpath self.afs)" 'self-link.afs'; do
  run "self-target" windows export-object self.afs 3 "$target"
  expect self-target 1
done
run self-rebuild windows import-objects self.afs objects --rebuild-to 'Self.Afs'
expect self-rebuild 1
if cmp -s "$W/self.afs" "$W/demo/demo.afs"; then pass; else fail "self.afs was changed by a command that had it as its target"; fi

# ---- Windows only: a file above 2 GiB ----
# A sparse archive whose last object starts at 2.25 GiB: listed, exported, patched at its
# end and imported over in place.
on_both "python3 '$AFS_MAKER' big.afs head.bin:4096 'tail.bin:0x10000@0x90000000'"
on_both 'cp --sparse=always big.afs big-mod.afs'
on_both 'printf "END OF A BIG FILE" | dd of=big-mod.afs bs=1 seek=$((0x90000000 + 0xff00)) conv=notrunc status=none'
both big-list list big.afs
both big-list-json list big.afs --json
both big-export export-object big.afs 1 tail.bin
same tail.bin
both big-make-patch make-patch big.afs big-mod.afs big.tol --object 1
same big.tol
on_both 'cp --sparse=always big.afs big-target.afs'
both big-apply-patch apply-patch big.tol big-target.afs --object 1
if cmp -s "$W/big-target.afs" "$L/big-mod.afs"; then pass; else fail "big-apply-patch: the patched archive is not the modified one"; fi
on_both 'printf "NEW BYTES" | dd of=tail.bin bs=1 seek=0 conv=notrunc status=none'
both big-import import-object big-target.afs 1 tail.bin
if cmp -s "$W/big-target.afs" "$L/big-target.afs"; then pass; else fail "big-import: the archives differ"; fi
on_both 'rm -f big.afs big-mod.afs big-target.afs'

# ---- Windows only: names Windows cannot hold ----
# A device name opens the device, "a.bin:x" a stream of a.bin, "x." names x: such objects are
# skipped and named in the message, the others exported.
on_both "python3 '$AFS_MAKER' devices.afs 'CON:100' 'nul.txt:200' 'Com3.dat:250' 'trail.:50' 'ok.bin:400' 'CONIN\$:60' 'conout\$.txt:70'"
run devices windows export-objects devices.afs devices
expect devices 1
# The console's CONIN$ and CONOUT$ are device names too: skipped, not "could not be created".
if [ "$(ls "$W/devices")" = ok.bin ] && grep -q '"nul.txt"' "$WORK/logs/devices.windows.err" &&
  grep -q '"CONIN\$"' "$WORK/logs/devices.windows.err" && ! grep -q 'could not be created' "$WORK/logs/devices.windows.err"; then pass; else
  fail "devices: expected only ok.bin and the others reported" "$(ls "$W/devices"; cat "$WORK/logs/devices.windows.err")"
fi

# ---- Windows only: names that differ only in letter case ----
# One folder of Windows cannot hold both anim.bin and ANIM.BIN: the second object needs a
# file name of its own there, or export-objects writes it over the first.
on_both "python3 '$AFS_MAKER' case.afs 'anim.bin:1000' 'ANIM.BIN:2000' 'Anim.Bin:3000'"
run case-export windows export-objects case.afs case
count=$(find "$W/case" -type f | wc -l)
sizes=$(find "$W/case" -type f -printf '%s\n' | sort -n | tr '\n' ' ')
if [ "$count" = 3 ] && [ "$sizes" = "1000 2000 3000 " ]; then pass; else
  fail "case: expected three files of 1000, 2000 and 3000 bytes" "$count files: $sizes"
fi
# And they come back each to its own object.
run case-import windows import-objects case.afs case --allow-smaller
expect case-import 0

# ---- Windows only: every in-place verb under non-ASCII folders, then undone ----
# The archive lies under é, ü and 日本; the history is in %LOCALAPPDATA% of a profile with an
# accent (XDG_STATE_HOME unset, as on a Windows machine).
HOMEW=José/AppData/Local
mkdir -p "$W/$HOMEW"
# profile LOCALAPPDATA USERPROFILE: the prefix's user folders, as wine gives them to programs.
profile() {
  "$WINE" reg add 'HKCU\Volatile Environment' /v LOCALAPPDATA /d "$1" /f >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Volatile Environment' /v USERPROFILE /d "$2" /f >/dev/null 2>&1
}
# The prefix's own folders come back at the end of the round, however it ends.
restore_profile() { profile 'C:\users\'"$(id -un)"'\AppData\Local' 'C:\users\'"$(id -un)"; }
trap 'restore_profile; "$WINESERVER" -k 2>/dev/null || true; [ "${QUILLON_KEEP:-0}" = 1 ] || rm -rf "$WORK"' EXIT
profile "$(winpath "$HOMEW")" "$(winpath José)"
# run_home NAME ARGS...: the .exe as a Windows user runs it, the history in the profile.
run_home() { (unset XDG_STATE_HOME && run "$@"); }
D='dé/ü 日本'
mkdir -p "$W/$D"
cp "$W/demo/demo.afs" "$W/$D/in.afs"
cp "$W/demo/demo.afs" "$W/$D/tex.afs"
cp "$W/demo/demo.cat" "$W/$D/edit.cat"
cp "$W/one.tol" "$W/$D/one.tol"
cp -r "$W/patches" "$W/$D/patches"
run_home home-export windows export-objects "$D/in.afs" "$D/objects"
run_home home-dds windows export-textures "$D/tex.afs" "$D/dds" --all --scheme 0
expect home-export 0
expect home-dds 0
printf 'CHANGED' | dd of="$W/$D/objects/readme.txt" bs=1 seek=4 conv=notrunc status=none
for f in "$W/$D"/dds/*.dds; do printf '\x11\x22\x33\x44' | dd of="$f" bs=1 seek=200 conv=notrunc status=none; done
# undo_round NAME FILE ARGS...: the verb changes FILE (under $D) and undo gives back its bytes.
undo_round() {
  local name=$1 file=$2
  shift 2
  cp "$W/$D/$file" "$WORK/before"
  run_home "$name" windows "$@"
  expect "$name" 0
  if cmp -s "$W/$D/$file" "$WORK/before"; then fail "$name: $file was not changed"; return; fi
  run_home "$name-undo" windows undo "$D/$file"
  expect "$name-undo" 0
  if cmp -s "$W/$D/$file" "$WORK/before"; then pass; else fail "$name-undo: $file is not as it was"; fi
}
undo_round home-import-object in.afs import-object "$D/in.afs" 0 "$D/objects/readme.txt"
undo_round home-import-objects in.afs import-objects "$D/in.afs" "$D/objects" --allow-smaller
undo_round home-import-textures tex.afs import-textures "$D/tex.afs" "$D/dds" --scheme 0
# PNG import: the exported pictures painted over, encoded into the textures' own formats.
run_home home-png windows export-textures "$D/tex.afs" "$D/png" --all --scheme 0 --png
expect home-png 0
python3 "$ROOT/tests/windows/repaint_png.py" "$W/$D"/png/*.png
undo_round home-import-png tex.afs import-textures "$D/tex.afs" "$D/png" --scheme 0 --json
if grep -q '"failed": 0,' "$WORK/logs/home-import-png.windows.out" &&
  ! grep -q 'cannot read PNG' "$WORK/logs/home-import-png.windows.out"; then pass; else
  fail "home-import-png: PNG files were not imported" "$(cat "$WORK/logs/home-import-png.windows.out")"
fi
undo_round home-apply-patch in.afs apply-patch "$D/in.afs" "$D/one.tol" --object 2
undo_round home-apply-patches in.afs apply-patches "$D/in.afs" "$D/patches"
undo_round home-set-entry in.afs set-entry "$D/in.afs" 3 --date "2004/07/01 12:00:00" --length 3000
undo_round home-tune-texture in.afs tune-texture "$D/in.afs" 0 --object 5 --transparency yes
undo_round home-set-material edit.cat set-material "$D/edit.cat" 1 --Power 12
if [ -d "$W/$HOMEW/Quillon/history" ]; then pass; else
  fail "home: no history in %LOCALAPPDATA%\\Quillon\\history" "$(find "$W/José" 2>&1 | head)"
fi
run_home home-undo-help windows undo --help
if tr -d '\r' <"$WORK/logs/home-undo-help.windows.out" | grep -q 'José\\AppData\\Local\\Quillon\\history'; then pass; else
  fail "home-undo-help: the help does not name the history folder" "$(cat "$WORK/logs/home-undo-help.windows.out")"
fi
# The undo of a change finds it whatever letter case the path is typed in.
mkdir -p "$W/pt" && cp "$W/demo/demo.afs" "$W/pt/u.afs" && cp "$W/pt/u.afs" "$WORK/before"
run_home case-set-entry windows set-entry 'pt\u.afs' 3 --length 3000
run_home case-undo windows undo 'PT\U.AFS'
expect case-undo 0
if cmp -s "$W/pt/u.afs" "$WORK/before"; then pass; else fail "case-undo: pt\\u.afs is not as it was"; fi
restore_profile

# ---- Windows only: a folder path over 260 characters ----
# Written, listed and imported back from; the import finds its files.
LONG=long/$(printf 'a%.0s' {1..60})/$(printf 'b%.0s' {1..60})/$(printf 'c%.0s' {1..60})/$(printf 'd%.0s' {1..60})
cp "$W/demo/demo.afs" "$W/long.afs"
run long-export windows export-objects long.afs "$(winpath "$LONG")"
expect long-export 0
printf 'LONG' | dd of="$W/$LONG/readme.txt" bs=1 seek=4 conv=notrunc status=none
cp "$W/long.afs" "$WORK/before"
run long-import windows import-objects long.afs "$(winpath "$LONG")" --allow-smaller
expect long-import 0
if ! cmp -s "$W/long.afs" "$WORK/before" && grep -q '^objects imported\|objects imported' "$WORK/logs/long-import.windows.out"; then pass; else
  fail "long-import: nothing was imported from the long folder" "$(cat "$WORK/logs/long-import.windows.out" "$WORK/logs/long-import.windows.err")"
fi

# ---- Windows only: object names in a code page ----
# Exported in the system's code page and imported back: every edit lands. Shift-JIS ソ is
# 0x83 0x5C, whose second byte is a backslash: one file, no folder. The Japanese code page
# is the system's when wine runs in a Japanese locale, made here for this round.
LOCALES=$WORK/locales
mkdir -p "$LOCALES"
JA=0
if command -v localedef >/dev/null && localedef -i ja_JP -f UTF-8 "$LOCALES/ja_JP.UTF-8" >/dev/null 2>&1; then JA=1; fi
# codepage_round NAME LOCALE OBJECTS...: an archive of those objects, exported, every file
# changed, imported, exported again: the second export holds the changed files.
codepage_round() {
  local name=$1 locale=$2
  shift 2
  python3 "$AFS_MAKER" "$W/$name.afs" "$@"
  (export LOCPATH=$LOCALES LC_ALL=$locale && run "$name-export" windows export-objects "$name.afs" "$name") 2>/dev/null
  expect "$name-export" 0
  if [ -n "$(find "$W/$name" -mindepth 1 -type d)" ]; then fail "$name-export: a name was cut into a folder" "$(find "$W/$name")"; fi
  find "$W/$name" -type f -exec sh -c 'printf "EDIT" | dd of="$1" bs=1 seek=5 conv=notrunc status=none' _ {} \;
  (export LOCPATH=$LOCALES LC_ALL=$locale && run "$name-import" windows import-objects "$name.afs" "$name" --allow-smaller --json) 2>/dev/null
  expect "$name-import" 0
  if ! grep -q '"skipped": 0,' "$WORK/logs/$name-import.windows.out"; then
    fail "$name-import: files were skipped" "$(cat "$WORK/logs/$name-import.windows.out")"
  fi
  (export LOCPATH=$LOCALES LC_ALL=$locale && run "$name-again" windows export-objects "$name.afs" "$name-again") 2>/dev/null
  local d
  if d=$(diff -r "$W/$name" "$W/$name-again" 2>&1); then pass; else fail "$name: the edits did not all land" "$d"; fi
}
codepage_round latin1 C.UTF-8 'caf%E9.bin:3000' 'na%EFve.txt:500' 'plain.dat:100'
if [ "$JA" = 1 ]; then
  codepage_round sjis ja_JP.UTF-8 '%83%5C%83t%83g.bin:3000' '%90%E0%96%BE.txt:500' "stage.xpr:=$W/demo/stage01.xpr"
  # And the XPR's textures by that name: exported, changed, imported back.
  python3 "$AFS_MAKER" "$W/sjis-x.afs" "%83%5C%83t%83g.xpr:=$W/demo/stage01.xpr"
  (export LOCPATH=$LOCALES LC_ALL=ja_JP.UTF-8 && run sjis-x-dds windows export-textures sjis-x.afs sjis-x-dds --all) 2>/dev/null
  expect sjis-x-dds 0
  for f in "$W"/sjis-x-dds/*.dds; do printf '\x11\x22\x33\x44' | dd of="$f" bs=1 seek=200 conv=notrunc status=none; done
  cp "$W/sjis-x.afs" "$WORK/before"
  (export LOCPATH=$LOCALES LC_ALL=ja_JP.UTF-8 && run sjis-x-import windows import-textures sjis-x.afs sjis-x-dds --json) 2>/dev/null
  expect sjis-x-import 0
  if ! cmp -s "$W/sjis-x.afs" "$WORK/before" && grep -q '"skipped": 0,' "$WORK/logs/sjis-x-import.windows.out"; then pass; else
    fail "sjis-x-import: the textures of the Shift-JIS XPR were not imported" "$(cat "$WORK/logs/sjis-x-import.windows.out")"
  fi
else
  echo "Skipping the Shift-JIS names: no Japanese locale could be made"
fi

echo "Windows round: $((($(date +%s%N) - round_start) / 1000000)) ms"
if [ ${#failures[@]} -gt 0 ]; then
  echo "Failed:"
  printf '  %s\n' "${failures[@]}"
fi
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
