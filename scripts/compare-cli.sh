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

echo "compare-cli: $passed commands alike, $failed differ"
[ "$failed" = 0 ]
