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
if [ "${QUILLON_KEEP:-0}" = 1 ]; then echo "Work folder: $WORK"; else trap 'rm -rf "$WORK"' EXIT; fi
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
