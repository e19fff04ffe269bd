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

# ---- patches ----

echo "compare-cli: $passed commands alike, $failed differ"
[ "$failed" = 0 ]
