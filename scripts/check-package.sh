#!/usr/bin/env bash
# Checks the Debian package on a clean Debian 12: builds the .deb (Release, no tests) unless
# one is given, makes a minimal bookworm root with debootstrap (once; kept for later runs),
# installs the package there with apt-get, which must find every dependency the package
# declares, and runs both programs inside it. Needs root and a Debian mirror. Not run by CI.
#
#   bash scripts/check-package.sh [path/to/quillon_VERSION_amd64.deb]
#
# QUILLON_ROOT (default /tmp/quillon-root) is the chroot. The Debian mirror is QUILLON_MIRROR,
# or else the one this machine's own apt sources name (/etc/apt/sources.list and
# /etc/apt/sources.list.d/, one-line or deb822 form): the first "deb" source for bookworm, or
# failing that the first "deb" source of a release that is not an update or security suite.
set -euo pipefail
cd "$(dirname "$0")/.."

ROOT=${QUILLON_ROOT:-/tmp/quillon-root}

# Prints the mirror URI of this machine's apt sources; fails when they name none.
apt_mirror() {
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 1
  # Each source as "URI SUITE" lines; deb822 paragraphs give one line per URI and suite.
  awk '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && enabled != "no")
        for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print uris[i], suites[j]
      types = ""; enabled = ""; nu = 0; ns = 0
    }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^#/) next
      key = tolower($1)
      if (key == "types:") { types = ""; for (k = 2; k <= NF; k++) types = types " " $k; types = types " " }
      if (key == "uris:") for (k = 2; k <= NF; k++) uris[++nu] = $k
      if (key == "suites:") for (k = 2; k <= NF; k++) suites[++ns] = $k
      if (key == "enabled:") enabled = tolower($2)
      next
    }
    FNR == 1 { flush() }
    $1 == "deb" {
      sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, "")
      print $1, $2
    }
    END { flush() }
  ' "${files[@]}" | awk '
    $2 == "bookworm" { print $1; found = 1; exit }
    $2 !~ /-(updates|security|backports)$/ && $2 !~ /\// && first == "" { first = $1 }
    END { if (!found && first != "") print first }
  ' | head -n 1 | grep .
}

if [ -n "${QUILLON_MIRROR:-}" ]; then
  MIRROR=$QUILLON_MIRROR
elif ! MIRROR=$(apt_mirror); then
  echo "check-package.sh: this machine's apt sources name no Debian mirror; set QUILLON_MIRROR" >&2
  exit 2
fi
echo "== Debian mirror: $MIRROR"

if [ "$(id -u)" -ne 0 ]; then
  echo "check-package.sh: run as root (debootstrap and chroot need it)" >&2
  exit 2
fi

deb=${1:-}
if [ -z "$deb" ]; then
  cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=OFF >/dev/null
  cmake --build build/package -j4
  (cd build/package && rm -f quillon_*.deb && cpack -G DEB >/dev/null)
  deb=$(ls build/package/quillon_*.deb)
fi
[ -f "$deb" ] || { echo "check-package.sh: no package at $deb" >&2; exit 1; }
echo "== package: $deb"
dpkg-deb --field "$deb" Package Version Depends

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi
if [ ! -x "$ROOT/usr/bin/apt-get" ]; then
  echo "== debootstrap bookworm into $ROOT"
  debootstrap --variant=minbase bookworm "$ROOT" "$MIRROR" >/dev/null
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for fs in proc dev/pts; do
  if ! mountpoint -q "$ROOT/$fs"; then
    case $fs in
      proc) mount -t proc proc "$ROOT/proc" ;;
      dev/pts) mount -t devpts devpts "$ROOT/dev/pts" ;;
    esac
    mounted+=("$ROOT/$fs")
  fi
done

in_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# A run before this one may have left the package installed: start from the bare system.
if in_root dpkg-query -W quillon >/dev/null 2>&1; then
  echo "== removing the package a run before left"
  in_root apt-get purge -y -qq quillon >/dev/null
  in_root apt-get autoremove -y -qq --purge >/dev/null
fi

cp "$deb" "$ROOT/tmp/"
name=$(basename "$deb")
echo "== apt-get install ./$name"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "/tmp/$name" >/dev/null
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' quillon

echo "== installed files"
for f in /usr/bin/quillon /usr/bin/quillon-cli /usr/share/applications/quillon.desktop \
         /usr/share/mime/packages/quillon.xml /usr/share/icons/hicolor/scalable/apps/quillon.svg \
         /usr/share/man/man1/quillon-cli.1 /usr/share/man/man1/quillon-cli-list.1 \
         /usr/share/bash-completion/completions/quillon-cli \
         /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/quillon.png; do
  [ -f "$ROOT$f" ] || { echo "missing: $f" >&2; exit 1; }
  echo "  $f"
done

echo "== quillon-cli --version"
in_root quillon-cli --version
echo "== quillon-cli make-demo /tmp/d && quillon-cli list /tmp/d/demo.afs"
rm -rf "$ROOT/tmp/d"
in_root quillon-cli make-demo /tmp/d
in_root quillon-cli list /tmp/d/demo.afs
echo "== quillon-cli list /tmp/d/demo.afs --json (first lines)"
in_root quillon-cli list /tmp/d/demo.afs --json | head -n 9

echo "== QT_QPA_PLATFORM=offscreen quillon /tmp/d/demo.afs (3 seconds)"
set +e
mkdir -p -m 700 "$ROOT/tmp/runtime-root"
in_root env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-root timeout 3 quillon /tmp/d/demo.afs
rc=$?
set -e
# timeout's 124: the window was still running when it was stopped, as it should be.
if [ "$rc" -ne 124 ]; then
  echo "quillon exited with $rc within 3 seconds" >&2
  exit 1
fi
echo "  still running after 3 seconds: started"

echo "== package check passed"
