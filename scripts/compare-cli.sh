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

# ---- patches ----

echo "compare-cli: $passed commands alike, $failed differ"
[ "$failed" = 0 ]
