#!/usr/bin/env bash
# Runs two builds of quillon-cli over the same script of commands, each in a folder of its own
# with the same inputs, and compares what they did: every file written (byte for byte), stdout,
# stderr and the exit code of every command. A change of the code's structure must not change
# any of them.
#
#   OLD_CLI=/tmp/old/quillon-cli NEW_CLI=build/test/quillon-cli bash scripts/compare-cli.sh
#
# SAMPLES: the folder of real sample files (default ../shared/samples); without it those
# commands are left out. QUILLON_KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
: "${OLD_CLI:?OLD_CLI names the quillon-cli to compare with}"
: "${NEW_CLI:=build/test/quillon-cli}"
OLD_CLI=$(realpath "$OLD_CLI")
NEW_CLI=$(realpath "$NEW_CLI")
SAMPLES=${SAMPLES:-$PWD/../shared/samples}

WORK=$(mktemp -d /tmp/quillon-compare.XXXXXX)
if [ "${QUILLON_KEEP:-0}" = 1 ]; then echo "Work folder: $WORK"; else trap 'chmod -R u+w "$WORK"; rm -rf "$WORK"' EXIT; fi
# Both programs keep their undo history in folders of their own under the work folder.
O=$WORK/old
N=$WORK/new
mkdir -p "$O" "$N" "$WORK/logs" "$WORK/state-old" "$WORK/state-new"

passed=0
failed=0
fail() {
  failed=$((failed + 1))
  echo "FAIL: $1" >&2
  [ -z "${2:-}" ] || printf '%s\n' "$2" | head -20 | sed 's/^/    /' >&2
}

# both NAME ARGS...: the command for both programs, each in its folder; exit codes, stdout and
# stderr must agree (the folders' names aside), and then every file of both folders.
both() {
  local name=$1
  shift
  local rc_old=0 rc_new=0
  (cd "$O" && XDG_STATE_HOME=$WORK/state-old "$OLD_CLI" "$@") >"$WORK/logs/$name.old.out" \
    2>"$WORK/logs/$name.old.err" </dev/null || rc_old=$?
  (cd "$N" && XDG_STATE_HOME=$WORK/state-new "$NEW_CLI" "$@") >"$WORK/logs/$name.new.out" \
    2>"$WORK/logs/$name.new.err" </dev/null || rc_new=$?
  if [ "$rc_old" != "$rc_new" ]; then
    fail "$name: exit code $rc_new, before $rc_old" "$(cat "$WORK/logs/$name.new.err")"
    return
  fi
  local d stream
  for stream in out err; do
    if ! d=$(diff <(sed "s#$WORK/state-old#STATE#g; s#$O#DIR#g" "$WORK/logs/$name.old.$stream") \
      <(sed "s#$WORK/state-new#STATE#g; s#$N#DIR#g" "$WORK/logs/$name.new.$stream")); then
      fail "$name: std$stream differs (< before, > now)" "$d"
      return
    fi
  done
  if ! d=$(diff -r "$O" "$N" 2>&1); then
    fail "$name: the files differ" "$d"
    return
  fi
  passed=$((passed + 1))
}

# prepare COMMAND...: a shell command run in both folders (making inputs).
prepare() {
  (cd "$O" && eval "$*") && (cd "$N" && eval "$*")
}

both make-demo make-demo demo
HAVE_SAMPLES=0
if [ -d "$SAMPLES" ]; then
  HAVE_SAMPLES=1
  prepare "mkdir -p samples && cp -r '$SAMPLES'/afs '$SAMPLES'/xpr samples/"
else
  echo "No sample files at $SAMPLES: the commands on them are left out."
fi

# ---- objects ----

# ---- textures and XPR objects ----

# The demo set's textures out under every scheme, as DDS, with their levels, and as PNG.
for s in 0 1 2; do
  both "tex-export-all-s$s" export-textures demo/demo.afs "tex/all$s" --scheme $s
  both "tex-export-one-s$s" export-textures demo/demo.afs "tex/one$s" --object 3 --scheme $s --json
  both "tex-export-loose-s$s" export-textures demo/stage01.xpr "tex/loose$s" --scheme $s
done
both tex-export-mipmaps export-textures demo/demo.afs tex/mips --mipmaps --json
both tex-export-png export-textures demo/demo.afs tex/png --png
both tex-export-png-loose export-textures demo/mixed_unsupported.xpr tex/png-loose --png --json
both tex-export-again export-textures demo/demo.afs tex/all0 -q
# Refusals and failures: not an xpr, an object that is none, --all on a loose file, an
# output that is a file, an archive without xpr objects.
both tex-export-cat export-textures demo/demo.cat tex/cat
both tex-export-not-xpr export-textures demo/demo.afs tex/none --object 0
both tex-export-no-object export-textures demo/demo.afs tex/none --object 99 --json
both tex-export-all-loose export-textures demo/stage01.xpr tex/none --all
both tex-export-into-file export-textures demo/demo.afs demo/objects.txt
both tex-export-bad-scheme export-textures demo/demo.afs tex/none --scheme 3

# Round trips: a changed texture written back, under each scheme, in place and dry.
prepare "cp demo/demo.afs tex/game.afs && cp demo/stage01.xpr tex/stage.xpr && cp demo/textures_dxt1.xpr tex/dxt1.xpr"
# flip FILE...: the last byte of each file (a texel of its last row) inverted, in both folders.
flip() {
  local f
  for f in "$@"; do
    python3 - "$O/$f" "$N/$f" <<'PY'
import sys
for path in sys.argv[1:]:
    b = bytearray(open(path, "rb").read())
    b[-1] ^= 0xFF
    open(path, "wb").write(b)
PY
  done
}
flip tex/all0/textures_dxt1.00.dds
flip tex/all1/stage01.XPR-2.dds
flip tex/all2/textures_dxt401.dds
flip tex/loose0/stage01.01.dds
both tex-import-dry import-textures tex/game.afs tex/all0 --dry-run
both tex-import-dry-json import-textures tex/game.afs tex/all0 --dry-run --json
for s in 0 1 2; do
  both "tex-import-s$s" import-textures tex/game.afs "tex/all$s" --scheme $s --json
done
both tex-import-check import-textures tex/game.afs tex/all0 --check-sizes
both tex-import-loose import-textures tex/stage.xpr tex/loose0
both tex-import-mipmaps import-textures tex/game.afs tex/mips --mipmaps --json
both tex-import-wrong-scheme import-textures tex/game.afs tex/all1 --scheme 0
both tex-import-png import-textures tex/game.afs tex/png --json
# A PNG of a changed DDS file, named for its texture.
prepare "mkdir -p tex/pngin && cp tex/one0/textures_dxt2.00.dds tex/pngin/c.dds"
flip tex/pngin/c.dds
both tex-decode decode tex/pngin/c.dds tex/pngin/textures_dxt2.00.png
prepare "rm tex/pngin/c.dds"
both tex-import-changed-png import-textures tex/game.afs tex/pngin --json
# A file of the wrong size: skipped, or with --check-sizes nothing written.
prepare "mkdir -p tex/wrong && cp tex/one0/textures_dxt2.01.dds tex/wrong/textures_dxt2.00.dds && cp tex/one0/textures_dxt2.02.dds tex/wrong/"
flip tex/wrong/textures_dxt2.02.dds
both tex-import-wrong-check import-textures tex/game.afs tex/wrong --check-sizes --json
both tex-import-wrong import-textures tex/game.afs tex/wrong
both tex-import-nothing import-textures tex/dxt1.xpr tex/all1
both tex-import-missing import-textures tex/game.afs tex/missing
both tex-import-cat import-textures demo/demo.cat tex/all0
# A read-only archive: the dry run says what the real run says.
prepare "cp demo/demo.afs tex/ro.afs && chmod a-w tex/ro.afs"
both tex-import-ro-dry import-textures tex/ro.afs tex/all0 --dry-run
both tex-import-ro import-textures tex/ro.afs tex/all0
prepare "chmod u+w tex/ro.afs"

# The model file sets and rebuilds.
both xpr-export-loose export-model demo/stage01.xpr xpr/stage --json
both xpr-export-object export-model demo/demo.afs xpr/obj5 --object 5
both xpr-export-flat export-model demo/textures_dxt1.xpr xpr/flat
both xpr-export-afs export-model demo/demo.afs xpr/none
both xpr-export-not-xpr export-model demo/demo.afs xpr/none --object 1
both xpr-export-cat export-model demo/demo.cat xpr/none
both xpr-export-object-loose export-model demo/stage01.xpr xpr/none --object 1
both xpr-rebuild rebuild-xpr demo/stage01.xpr xpr/stage stage01 xpr/out/rebuilt.xpr --json
both xpr-rebuild-object rebuild-xpr demo/stage01.xpr xpr/obj5 stage01 xpr/out/rebuilt5.xpr
flip xpr/stage/stage01.01.dds
both xpr-rebuild-changed rebuild-xpr demo/stage01.xpr xpr/stage stage01 xpr/out/changed.xpr
both xpr-rebuild-again rebuild-xpr demo/stage01.xpr xpr/stage stage01 xpr/out/changed.xpr -q
both xpr-rebuild-missing-set rebuild-xpr demo/stage01.xpr xpr/stage nothing xpr/out/none.xpr --json
both xpr-rebuild-bad-base rebuild-xpr demo/stage01.xpr xpr/stage .. xpr/out/none.xpr
both xpr-rebuild-sub-base rebuild-xpr demo/stage01.xpr xpr/stage sub/stage01 xpr/out/sub.xpr
both xpr-rebuild-afs rebuild-xpr demo/demo.afs xpr/stage stage01 xpr/out/none.xpr
both xpr-rebuild-over-template rebuild-xpr demo/stage01.xpr xpr/stage stage01 demo/stage01.xpr
both xpr-rebuild-over-input rebuild-xpr demo/stage01.xpr xpr/stage stage01 xpr/stage/stage01.00.mdl
prepare "mkdir -p xpr/ro && touch xpr/ro/out.xpr && chmod a-w xpr/ro/out.xpr"
both xpr-rebuild-read-only rebuild-xpr demo/stage01.xpr xpr/stage stage01 xpr/ro/out.xpr --json
both xpr-rebuild-force rebuild-xpr demo/stage01.xpr xpr/stage stage01 xpr/ro/out.xpr --force
both xpr-rebuild-missing-dir rebuild-xpr demo/stage01.xpr xpr/missing stage01 xpr/out/none.xpr

if [ "$HAVE_SAMPLES" = 1 ]; then
  for x in "$O"/samples/xpr/*.xpr; do
    x=${x#"$O"/}
    n=$(basename "$x" .xpr)
    both "sample-tex-$n" export-textures "$x" "stex/$n" --json
    both "sample-png-$n" export-textures "$x" "stex/$n-png" --png
    both "sample-model-$n" export-model "$x" "smodel/$n"
    prepare "cp '$x' 'stex/$n.xpr' && chmod u+w 'stex/$n.xpr'"
    for f in "$O"/stex/"$n"/*.dds; do [ -e "$f" ] && flip "${f#"$O"/}"; done
    both "sample-import-$n" import-textures "stex/$n.xpr" "stex/$n" --check-sizes --json
    both "sample-import-png-$n" import-textures "stex/$n.xpr" "stex/$n-png"
    both "sample-rebuild-$n" rebuild-xpr "$x" "smodel/$n" "$n" "smodel/$n-rebuilt.xpr"
  done
  for a in "$O"/samples/afs/*.afs; do
    a=${a#"$O"/}
    n=$(basename "$a" .afs)
    both "sample-afs-tex-$n" export-textures "$a" "stex/afs-$n"
    both "sample-afs-import-$n" import-textures "$a" "stex/afs-$n" --dry-run --json
  done
fi

# ---- patches ----

echo "compare-cli: $passed commands alike, $failed differ"
[ "$failed" = 0 ]
