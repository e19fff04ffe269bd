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
prepare "mkdir -p out && cp demo/demo.afs work.afs && chmod u+w work.afs"
both export-object export-object demo/demo.afs 5 out/stage01.xpr --with-cat
both export-object-plain export-object demo/demo.afs 5 out/plain/stage01.xpr
both export-object-json export-object demo/demo.afs 2 out/json/textures_dxt1.xpr --with-cat --json
both export-object-not-xpr export-object demo/demo.afs 0 out/readme.txt --with-cat
both export-object-empty export-object demo/demo.afs 12 out/empty.dat --json
both export-object-no-index export-object demo/demo.afs 99 out/x
both export-object-over-archive export-object demo/demo.afs 0 demo/demo.afs --json
prepare "mkdir -p ro && chmod a-w ro"
both export-object-ro-folder export-object demo/demo.afs 0 ro/readme.txt --json
prepare "printf 'old' > out/kept.bin && chmod a-w out/kept.bin"
both export-object-read-only-target export-object demo/demo.afs 0 out/kept.bin --json
both export-object-read-only-forced export-object demo/demo.afs 0 out/kept.bin --force
both export-objects export-objects demo/demo.afs objs
both export-objects-again export-objects demo/demo.afs objs --json
both export-objects-ro-folder export-objects demo/demo.afs ro/objs
# A changed object of the same size, imported back in place.
prepare "printf '%073d' 7 > objs/readme.txt"
both import-object-dry import-object work.afs 0 objs/readme.txt --dry-run
both import-object-dry-json import-object work.afs 0 objs/readme.txt --dry-run --json
both import-object import-object work.afs 0 objs/readme.txt
both import-object-json import-object work.afs 1 objs/suit01.cat --json
both import-object-other-size import-object work.afs 0 objs/stage01.bin
both import-object-other-size-json import-object work.afs 0 objs/stage01.bin --json
both import-object-missing import-object work.afs 0 objs/missing.bin
both import-object-no-index import-object work.afs 14 objs/readme.txt
prepare "cp work.afs ro-work.afs && chmod a-w ro-work.afs"
both import-object-ro-dry import-object ro-work.afs 0 objs/readme.txt --dry-run --json
both import-object-ro import-object ro-work.afs 0 objs/readme.txt
both import-objects-in-place import-objects work.afs objs
both import-objects-dry import-objects work.afs objs --dry-run
both import-objects-json import-objects work.afs objs --json
both import-objects-in-place-smaller import-objects work.afs objs --allow-smaller
both import-objects-in-place-smaller-json import-objects work.afs objs --allow-smaller --json
prepare "mkdir -p one && cp objs/readme.txt one/"
both import-objects-one-dry import-objects work.afs one --dry-run --json
both import-objects-one import-objects work.afs one
both import-objects-unrelated import-objects work.afs out/plain
both import-objects-missing import-objects work.afs nowhere
# Files that do not fit: refused in place, imported into a new archive with --output.
prepare "mkdir -p big && head -c 9000 demo/demo.afs > big/readme.txt && head -c 40 demo/demo.afs > big/stage01.bin"
both import-objects-needs-rebuild import-objects work.afs big
both import-objects-needs-rebuild-json import-objects work.afs big --json
both import-objects-needs-rebuild-smaller import-objects work.afs big --allow-smaller
both import-objects-output-dry import-objects work.afs big --output new/rebuilt.afs --dry-run
both import-objects-output import-objects work.afs big --output new/rebuilt.afs
both import-objects-output-json import-objects work.afs big --rebuild-to new/rebuilt2.afs --json
both import-objects-output-open-archive import-objects work.afs big --output work.afs
both import-objects-output-import-file import-objects work.afs big --output big/readme.txt
both import-objects-output-fits import-objects work.afs objs --output new/same.afs --allow-smaller
both export-rebuilt export-objects new/rebuilt.afs rebuilt-objs
both list-rebuilt list new/rebuilt.afs
if [ "$HAVE_SAMPLES" = 1 ]; then
  for f in "$O"/samples/afs/*.afs; do
    b=$(basename "$f" .afs)
    both "sample-export-$b" export-objects "samples/afs/$b.afs" "sample-$b"
    both "sample-export-object-$b" export-object "samples/afs/$b.afs" 0 "sample-one-$b/object0" --json
    both "sample-import-in-place-dry-$b" import-objects "samples/afs/$b.afs" "sample-$b" --dry-run
    both "sample-rebuild-$b" import-objects "samples/afs/$b.afs" "sample-$b" --output "sample-rebuilt-$b.afs" --json
    both "sample-list-rebuilt-$b" list "sample-rebuilt-$b.afs"
    prepare "cp samples/afs/$b.afs sample-work-$b.afs && chmod u+w sample-work-$b.afs"
    both "sample-import-in-place-$b" import-objects "sample-work-$b.afs" "sample-$b" --allow-smaller --json
  done
fi
prepare "chmod u+w ro ro-work.afs"

# ---- textures and XPR objects ----
both list-xpr list demo/stage01.xpr --json
both list-mixed list demo/mixed_unsupported.xpr
both list-xpr-object list demo/demo.afs --object 6
both export-model export-model demo/stage01.xpr model
both export-model-object export-model demo/demo.afs model-object --object 5 --json
both export-model-none export-model demo/textures_dxt1.xpr model-none
both rebuild-xpr rebuild-xpr demo/stage01.xpr model stage01 rebuilt.xpr
both rebuild-xpr-json rebuild-xpr demo/stage01.xpr model stage01 rebuilt-json.xpr --json
prepare "mkdir -p model-short && cp model/* model-short/ && rm model-short/stage01.01.vtf"
both rebuild-xpr-short rebuild-xpr demo/stage01.xpr model-short stage01 short.xpr --json
both rebuild-xpr-no-template rebuild-xpr demo/textures_dxt1.xpr model stage01 no-template.xpr
prepare "cp demo/textures_dxt1.xpr tuned.xpr"
both tune-refused tune-texture tuned.xpr 0 --width 4096
both tune-type tune-texture tuned.xpr 0 --transparency yes --json
both tune-dry tune-texture tuned.xpr 1 --transparency-256 yes --dry-run
both export-textures export-textures demo/demo.afs textures
both export-textures-png export-textures demo/stage01.xpr png --png
prepare "mkdir -p in && cp demo/stage01.xpr in/"
both import-textures-png import-textures in/stage01.xpr png --json
both import-textures-dds import-textures demo/demo.afs textures --check-sizes
both preview preview demo/stage01.xpr 1 preview.png --alpha-blend
if [ "$HAVE_SAMPLES" = 1 ]; then
  for f in "$SAMPLES"/xpr/*.xpr; do
    b=$(basename "$f" .xpr)
    both "list-sample-$b" list "samples/xpr/$b.xpr" --json
    both "export-textures-sample-$b" export-textures "samples/xpr/$b.xpr" "sample-textures-$b" --png
  done
fi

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
# p/: an original archive, a copy with objects changed in place (bytes poked into objects 1, 5
# and 8), one whose table size of object 9 and directory length of object 10 differ, and
# loose files of other sizes.
poke() { printf "$2" | dd of="$1" bs=1 seek="$3" conv=notrunc status=none; }
prepare "mkdir -p p && cp demo/demo.afs p/orig.afs && cp demo/demo.afs p/mod.afs && cp demo/stage01.xpr p/stage_orig.xpr"
prepare "cp demo/stage01.xpr p/stage_mod.xpr && cp demo/demo.cat p/cat_orig.cat && cp demo/demo.cat p/cat_mod.cat"
prepare "$(declare -f poke); poke p/mod.afs 'QUIL' $((0x80800 + 100)); poke p/mod.afs 'xx' $((0xb7000 + 5000))"
prepare "$(declare -f poke); poke p/mod.afs 'zz' $((0xbe800 + 10)); poke p/stage_mod.xpr 'AB' 9000; poke p/cat_mod.cat 'C' 40"
prepare "cp p/mod.afs p/sized.afs && $(declare -f poke); poke p/sized.afs '\xae\x0b' $((8 + 9 * 8 + 4))"
prepare "head -c 4096 demo/textures_dxt1.xpr > p/short.xpr && cp demo/demo.afs p/game.afs && cp demo/demo.afs p/game2.afs"
both set-entry-length set-entry p/sized.afs 10 --length 2000

# One patch: an archive object, against another object, loose files, JSON, refusals.
both mp-object make-patch p/orig.afs p/mod.afs p/out/suit.tol --object 1
both mp-object-json make-patch p/orig.afs p/mod.afs p/out/stage.tol --object 5 --json
both mp-other-object make-patch p/orig.afs p/mod.afs p/out/other.tol --object 3 --original-object 4
both mp-other-size make-patch p/orig.afs p/mod.afs p/out/sizes.tol --object 5 --original-object 2
both mp-same make-patch p/orig.afs p/mod.afs p/out/same.tol --object 2
both mp-loose make-patch p/stage_orig.xpr p/stage_mod.xpr p/out/stage_loose.tol
both mp-loose-cat make-patch p/cat_orig.cat p/cat_mod.cat p/out/cat.tol --json
both mp-loose-short make-patch p/short.xpr p/stage_mod.xpr p/out/short.tol
both mp-no-object make-patch p/orig.afs p/mod.afs p/out/x.tol --object 99
both mp-no-original-object make-patch p/orig.afs p/mod.afs p/out/x.tol --object 1 --original-object 99
both mp-original-not-afs make-patch p/stage_orig.xpr p/mod.afs p/out/x.tol --object 1
both mp-original-missing make-patch p/missing.afs p/mod.afs p/out/x.tol --object 1
both mp-own-source make-patch p/orig.afs p/mod.afs p/orig.afs --object 1
both mp-usage make-patch p/orig.afs p/mod.afs p/out/x.tol --original-object 1
prepare "cp p/out/suit.tol p/out/readonly.tol && chmod a-w p/out/readonly.tol"
both mp-readonly make-patch p/orig.afs p/mod.afs p/out/readonly.tol --object 1
both mp-readonly-force make-patch p/orig.afs p/mod.afs p/out/readonly.tol --object 1 --force

# Applying one patch: dry runs first, the old argument order, a patch for another object.
both ap-dry apply-patch p/game.afs p/out/suit.tol --object 1 --dry-run
both ap-dry-json apply-patch p/game.afs p/out/stage.tol --object 5 --dry-run --json
both ap-object apply-patch p/game.afs p/out/suit.tol --object 1
both ap-object-json apply-patch p/game.afs p/out/stage.tol --object 5 --json
both ap-again apply-patch p/game.afs p/out/suit.tol --object 1
both ap-old-order apply-patch p/out/other.tol p/game.afs --object 4
both ap-old-order-json apply-patch p/out/stage.tol p/game2.afs --object 5 --json
both ap-wrong-object apply-patch p/game2.afs p/out/stage.tol --object 2
both ap-other-object apply-patch p/game2.afs p/out/suit.tol --object 7
both ap-loose apply-patch p/stage_orig.xpr p/out/stage_loose.tol
both ap-loose-cat-dry apply-patch p/cat_orig.cat p/out/cat.tol --dry-run
both ap-loose-cat apply-patch p/cat_orig.cat p/out/cat.tol --json
both ap-no-object apply-patch p/game.afs p/out/suit.tol --object 99
both ap-not-a-patch apply-patch p/game.afs p/stage_mod.xpr --object 5
both ap-missing apply-patch p/game.afs p/out/missing.tol --object 1
both ap-self apply-patch p/game.afs p/game.afs --object 1
both ap-undo undo p/game.afs

# Patches of a whole archive: selections, sizes that changed, folders, dry runs, refusals.
both mps-all make-patches p/orig.afs p/mod.afs p/all --all
both mps-xpr-json make-patches p/orig.afs p/mod.afs p/xpr --xpr --json
both mps-cat make-patches p/orig.afs p/mod.afs p/cat --cat --contains suit
both mps-sized make-patches p/orig.afs p/sized.afs p/sized --all --json
both mps-none make-patches p/orig.afs p/mod.afs p/none --itm
both mps-no-choice make-patches p/orig.afs p/mod.afs p/none
both mps-original-not-afs make-patches p/stage_orig.xpr p/mod.afs p/bad --all
both mps-modified-not-afs make-patches p/orig.afs p/stage_mod.xpr p/bad --all
both mps-same make-patches p/orig.afs p/orig.afs p/same --all
prepare "cp -r p/all p/mixed && cp p/out/suit.tol p/mixed/unknown.200.tol && ln -s ../out/stage.tol p/mixed/link.5.tol"
prepare "cp demo/demo.afs p/batch.afs && cp demo/demo.afs p/batch2.afs && mkdir -p p/empty"
both aps-dry apply-patches p/batch.afs p/all --dry-run
both aps-dry-json apply-patches p/batch.afs p/all --dry-run --json
both aps-all apply-patches p/batch.afs p/all
both aps-again-json apply-patches p/batch.afs p/all --json
both aps-mixed apply-patches p/batch2.afs p/mixed --json
both aps-sized apply-patches p/batch2.afs p/sized
both aps-empty apply-patches p/batch2.afs p/empty
both aps-missing apply-patches p/batch2.afs p/nowhere
both aps-not-afs apply-patches p/stage_orig.xpr p/all
both aps-undo undo p/batch.afs

# The PPF part of a patch, out and back in.
both ppf-export export-ppf p/out/suit.tol p/out/suit.ppf
both ppf-export-json export-ppf p/out/stage.tol p/out/stage.ppf --json
both ppf-import import-ppf p/out/suit.ppf p/out/suit2.tol --length 372
both ppf-import-json import-ppf p/out/stage.ppf p/out/stage2.tol --length 22528 --json
both ppf-import-own import-ppf p/out/suit.ppf p/out/suit.ppf --length 372
both ppf-not-a-patch export-ppf p/stage_orig.xpr p/out/x.ppf
both ap-imported apply-patch p/game2.afs p/out/suit2.tol --object 1

if [ "$HAVE_SAMPLES" = 1 ]; then
  prepare "cp samples/afs/tiny_unaligned.afs p/tiny_mod.afs && cp samples/xpr/resource_dxt1_64.xpr p/res_mod.xpr"
  prepare "$(declare -f poke); poke p/res_mod.xpr 'QQ' 3000; poke p/tiny_mod.afs 'Q' $((0x26 + 3))"
  prepare "cp samples/afs/pointer_after_table.afs p/ptr_mod.afs && $(declare -f poke); poke p/ptr_mod.afs 'QQ' $((0x12000 + 900))"
  both s-list list samples/afs/tiny_unaligned.afs --json
  both s-mp-loose make-patch samples/xpr/resource_dxt1_64.xpr p/res_mod.xpr p/s/res.tol --json
  both s-ap-loose apply-patch samples/xpr/resource_dxt1_64.xpr p/s/res.tol --dry-run
  both s-mp-other make-patch samples/xpr/debugfont_a4r4g4b4.xpr p/res_mod.xpr p/s/font.tol
  for pair in tiny_unaligned:tiny_mod:1 pointer_after_table:ptr_mod:1; do
    IFS=: read -r afs mod obj <<<"$pair"
    both "s-mps-$afs" make-patches "samples/afs/$afs.afs" "p/$mod.afs" "p/s/$afs" --all --json
    both "s-mp-$afs" make-patch "samples/afs/$afs.afs" "p/$mod.afs" "p/s/$afs.tol" --object "$obj"
    both "s-mp-same-$afs" make-patch "samples/afs/$afs.afs" "samples/afs/$afs.afs" "p/s/$afs.0.tol" --object 0
    both "s-ap-$afs" apply-patch "samples/afs/$afs.afs" "p/s/$afs.tol" --object "$obj" --dry-run --json
    both "s-aps-$afs" apply-patches "samples/afs/$afs.afs" "p/s/$afs" --dry-run
  done
fi

echo "compare-cli: $passed commands alike, $failed differ"
[ "$failed" = 0 ]
