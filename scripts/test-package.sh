#!/bin/sh
# Checks the Debian package as a user would meet it: lintian finds no error,
# its dependencies are Debian's own packages, it unpacks into a scratch root, and chainrun run from
# there (on PATH, with no source tree known to it) prints the same samples as
# the build tree's chainrun. Then the same for `make install PREFIX=...`.
#   test-package.sh PACKAGE_BUILD_DIR BUILD_DIR
set -eu
cd "$(dirname "$0")/.."
SOURCE=$(pwd)
PACKAGE_DIR=$1
BUILD_DIR=$2

fail() { echo "test-package: $*" >&2; exit 1; }

DEB=$(ls -t "$PACKAGE_DIR"/scachain_*.deb 2>/dev/null | head -1)
[ -n "$DEB" ] || fail "no scachain_*.deb in $PACKAGE_DIR (run make package)"
SCRATCH=$(mktemp -d /tmp/scachain-package-XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT INT TERM

# Every dependency names a Debian package present here, none of this project's.
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
echo "test-package: $(basename "$DEB") depends on: $DEPENDS"
echo "$DEPENDS" | tr ',' '\n' | while read -r group; do
  [ -n "$group" ] || continue
  found=""
  for alternative in $(echo "$group" | tr '|' ' ' | sed 's/([^)]*)//g'); do
    case "$alternative" in scachain*) fail "depends on its own $alternative" ;; esac
    if dpkg-query -W -f='${Status}' "$alternative" 2>/dev/null | grep -q "install ok installed"; then
      found=yes
    fi
  done
  [ -n "$found" ] || fail "dependency \"$group\" is not an installed Debian package"
done

# Debian's own checks: no error (a copyright file, a maintainer with a real
# mail domain, a description in paragraphs, manual pages that format).
command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (Debian package lintian)"
lintian --fail-on error "$DEB" ||
  fail "lintian reports errors in $(basename "$DEB")"
echo "test-package: lintian: no errors"

# The reference: the build tree's chainrun, as make run calls it.
"$BUILD_DIR/bin/chainrun" --frames 1 --output "$SCRATCH/expected.txt" 2>"$SCRATCH/expected.err" ||
  { cat "$SCRATCH/expected.err" >&2; fail "the build tree's chainrun failed"; }

# run_installed ROOT_BIN NAME: chainrun from PATH, from a folder outside the
# source tree, without the caller's profile path.
run_installed() {
  (cd "$SCRATCH" && env -u SCACHAIN_PROFILE_PATH -u SCACHAIN_DOMAIN PATH="$1:$PATH" \
    chainrun --frames 1 --output "$SCRATCH/$2.txt" --record "$SCRATCH/$2-recorded") 2>"$SCRATCH/$2.err" ||
    { cat "$SCRATCH/$2.err" >&2; fail "$2: chainrun --frames 1 failed"; }
  [ "$(stat -c %s "$SCRATCH/$2-recorded/bitchain.sigmf-data")" -eq 80960 ] ||
    fail "$2: the recording does not hold the frame's 40480 samples"
  cmp -s "$SCRATCH/expected.txt" "$SCRATCH/$2.txt" ||
    fail "$2: the samples differ from the build tree's chainrun"
  echo "test-package: $2: $(wc -l <"$SCRATCH/$2.txt") sample lines, the same as the build tree's"
}

# python_installed PACKAGES NAME: the installed scachain module, imported from
# PACKAGES by the distribution's python3, deploys the shipped waveform from
# the installed programs and profiles and prints the build tree's samples.
python_installed() {
  [ -f "$1/scachain/__init__.py" ] || fail "$2: no scachain module in $1"
  (cd "$SCRATCH" && env -u SCACHAIN_PROFILE_PATH -u SCACHAIN_PROGRAMS PYTHONPATH="$1" \
    /usr/bin/python3 -c "
import sys, scachain
with scachain.Sandbox() as sb:
    w = sb.load('bitchain', output=sys.argv[1], frames=1)
    w.start()
    assert w.wait(30), 'the frame was not printed'
" "$SCRATCH/$2.txt") 2>"$SCRATCH/$2.err" ||
    { cat "$SCRATCH/$2.err" >&2; fail "$2: the Python module failed"; }
  cmp -s "$SCRATCH/expected.txt" "$SCRATCH/$2.txt" ||
    fail "$2: the Python module's samples differ from the build tree's chainrun"
  echo "test-package: $2: the Python module printed the same $(wc -l <"$SCRATCH/$2.txt") lines"
}

# check_installed ROOT_BIN SHARE MAN NAME: pages, versions and the searched places.
check_installed() {
  for program in bitfeed wavemold symdump sigmfsource chainrun; do
    [ -s "$3/$program.1.gz" ] || fail "$4: no manual page $program.1.gz"
    "$1/$program" --version | head -1 | grep -q "^$program (scachain) " ||
      fail "$4: $program --version"
  done
  [ -s "$2/waveforms/bitchain.sad.xml" ] || fail "$4: no waveforms/bitchain.sad.xml in $2"
  [ -s "$2/sigmfsource/profile/sigmfsource.prf.xml" ] || fail "$4: no sigmfsource profiles in $2"
  # The second waveform names its components in the domain roots: the installed ones.
  env -u SCACHAIN_DOMAIN "$1/chainrun" --check fanout >"$SCRATCH/check.out" 2>/dev/null ||
    fail "$4: chainrun --check fanout failed"
  grep -q "^$(cd "$2" && pwd -P)/waveforms/fanout.sad.xml: sound: 5 components" "$SCRATCH/check.out" ||
    fail "$4: the installed fanout waveform is not the one checked: $(cat "$SCRATCH/check.out")"
  env -u SCACHAIN_PROFILE_PATH -u SCACHAIN_DOMAIN "$1/chainrun" no-such-waveform 2>"$SCRATCH/missing.err" &&
    fail "$4: a missing waveform was found"
  grep -q "searched $(cd "$2" && pwd -P) (installed with the program)" "$SCRATCH/missing.err" ||
    fail "$4: the installed profiles are not searched first: $(cat "$SCRATCH/missing.err")"
}

ROOT=$SCRATCH/root
dpkg-deb -x "$DEB" "$ROOT"
check_installed "$ROOT/usr/bin" "$ROOT/usr/share/scachain" "$ROOT/usr/share/man/man1" package
grep -q "source tree" "$SCRATCH/missing.err" &&
  fail "package: the packaged chainrun knows a source tree: $(cat "$SCRATCH/missing.err")"
grep -rqF "$SOURCE" "$ROOT" && fail "package: a packaged file names the source tree $SOURCE"
run_installed "$ROOT/usr/bin" package
python_installed "$ROOT/usr/lib/python3/dist-packages" package

PREFIX=$SCRATCH/prefix
cmake --install "$BUILD_DIR" --prefix "$PREFIX" >/dev/null
check_installed "$PREFIX/bin" "$PREFIX/share/scachain" "$PREFIX/share/man/man1" "make install"
run_installed "$PREFIX/bin" "make-install"
python_installed "$(ls -d "$PREFIX"/lib/python3*/dist-packages)" "make-install-python"
echo "test-package: passed"
