#!/bin/sh
# Runs the README's runnable blocks (a ```sh block right after the line
# "<!-- runnable -->") as a user would paste them: all of them in order, in a
# shell that stops at the first failing command, twice over, from a scratch
# folder whose build/ is this build tree. They run in network and mount
# namespaces of their own, so that their omniNames on port 2809 and their
# /tmp are private (nothing reaches another address or another test), and in
# a pid namespace, so that nothing they start outlives them.
#   readme_blocks_test.sh README.md BUILD_DIR
# Exit status 0 when both passes succeed, 77 when what they need is missing.
set -eu
README=$1
BUILD_DIR=$(cd "$2" && pwd)

skip() { echo "readme_blocks_test: skipped: $*"; exit 77; }
fail() { echo "readme_blocks_test: $*" >&2; exit 1; }

if [ "${READMEBLOCKS_INSIDE:-}" != yes ]; then
  for program in omniNames gnuplot unshare ip mount; do
    command -v "$program" >/dev/null 2>&1 || skip "$program is not installed"
  done
  # A pid namespace too: whatever a failed block leaves running ends with it.
  if [ "$(id -u)" -eq 0 ]; then
    namespaces="--net --mount --pid --fork --mount-proc"
  else
    namespaces="--user --map-root-user --net --mount --pid --fork --mount-proc"
  fi
  case "$BUILD_DIR/" in
    /tmp/*) skip "the build tree $BUILD_DIR is under /tmp, which the blocks get a private one of" ;;
  esac
  # shellcheck disable=SC2086
  unshare $namespaces true 2>/dev/null || skip "no network and mount namespaces of its own here"
  # shellcheck disable=SC2086
  exec env READMEBLOCKS_INSIDE=yes unshare $namespaces --propagation private \
    sh "$0" "$README" "$BUILD_DIR"
fi

# The blocks, read before /tmp is covered (the README may lie under it).
# A block marked "<!-- runnable, needs PATH -->" runs only where PATH exists in
# the build tree (build/python/scachain: the Python module, which sanitizer
# builds leave out); elsewhere it says it was skipped.
BLOCKS=$(awk '
  /^<!-- runnable -->$/ { marked = NR; needs = ""; next }
  /^<!-- runnable, needs [^ ]+ -->$/ { marked = NR; needs = $4; next }
  /^```sh$/ && marked == NR - 1 {
    inside = 1
    printf "# README.md line %d\n", NR
    if (needs != "") printf "if [ -e %s ]; then\n", needs
    next
  }
  /^```$/ && inside {
    inside = 0; count++
    if (needs != "") printf "else echo \"readme_blocks_test: block skipped: no %s in this build\"; fi\n", needs
    next
  }
  inside { print }
  END { if (count == 0) exit 1 }
' "$README") || fail "no runnable block in $README"

# Inside the namespaces: a loopback of our own, a /tmp of our own.
ip link set lo up
mount -t tmpfs -o size=256m tmpfs /tmp

SCRIPT=/tmp/readme-blocks.sh
printf '%s\n' "$BLOCKS" >"$SCRIPT"
echo "readme_blocks_test: $(grep -c '^# README.md line' "$SCRIPT") runnable blocks, $(grep -cv '^#' "$SCRIPT") lines"

for pass in 1 2; do
  SCRATCH=/tmp/pass-$pass
  mkdir -p "$SCRATCH"
  ln -s "$BUILD_DIR" "$SCRATCH/build"
  # A fresh shell as a user's terminal; HOME is the scratch folder, so that
  # nothing lands in the real one.
  if ! (cd "$SCRATCH" && env HOME="$SCRATCH" PATH="$BUILD_DIR/bin:$PATH" \
        sh -eu -x "$SCRIPT") >"$SCRATCH.log" 2>&1; then
    # The polling loops' own lines would crowd out what failed.
    grep -v -e '^+ sleep ' -e '^+ build/bin/chainctl show ' -e '^+ build/bin/chainctl list$' \
      "$SCRATCH.log" | tail -40 >&2
    fail "pass $pass: a README command failed (the last lines above; + marks each command)"
  fi
  echo "readme_blocks_test: pass $pass: every command succeeded"
done
