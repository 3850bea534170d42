#!/bin/sh
# Builds the project for 32-bit x86 and runs its test suite there, in a Debian
# i386 chroot made once with debootstrap and kept under build-i386/ (the build
# tree inside it is kept too, so later runs rebuild only what changed).
#
# The chroot comes from the Debian mirror that apt on this machine uses. The
# source tree is bind-mounted read-only at /src; every mount lives in a private
# mount namespace and goes away with this script. Needs root.
set -eu
cd "$(dirname "$0")/.."
SOURCE=$(pwd)
CACHE=${I386_DIR:-$SOURCE/build-i386}
ROOT=$CACHE/root
JOBS=${JOBS:-$(nproc)}

[ "$(id -u)" -eq 0 ] || { echo "test-i386: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

# The host's Debian release and the apt sources lines that serve it, in
# one-line form: "URI SUITE COMPONENTS" (the release, -updates, -security).
. /etc/os-release
RELEASE=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

debian_sources() {
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -r "$file" ] || continue
    case "$file" in
      *.sources)
        # deb822 stanzas: Types, URIs, Suites, Components, separated by blank lines.
        awk 'function flush() {
               if (types ~ /(^| )deb( |$)/)
                 for (u in uri) for (s in suite) print uri[u], suite[s], comps
               delete uri; delete suite; types = ""; comps = ""
             }
             /^[ \t]*$/ { flush(); next }
             /^[ \t]*#/ { next }
             { key = tolower($1); sub(/:$/, "", key); $1 = "" ; sub(/^ /, "") }
             key == "types" { types = $0 }
             key == "uris" { n = split($0, a, " "); for (i = 1; i <= n; i++) uri[a[i]] = a[i] }
             key == "suites" { n = split($0, a, " "); for (i = 1; i <= n; i++) suite[a[i]] = a[i] }
             key == "components" { comps = $0 }
             END { flush() }' "$file" ;;
      *)
        awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
                           line = $i " " $(i + 1); for (j = i + 2; j <= NF; j++) line = line " " $j;
                           print line }' "$file" ;;
    esac
  done | awk -v r="$RELEASE" '$2 == r || $2 == r "-updates" || $2 == r "-security"'
}

SOURCES=$(debian_sources)
MIRROR=$(printf '%s\n' "$SOURCES" | awk -v r="$RELEASE" '$2 == r { print $1; exit }')
[ -n "$MIRROR" ] || { echo "test-i386: no apt source serves Debian $RELEASE" >&2; exit 1; }

if [ ! -e "$ROOT/.debootstrapped" ]; then
  command -v debootstrap >/dev/null || ./scripts/install-deps.sh
  echo "test-i386: debootstrap $RELEASE i386 from $MIRROR into $ROOT" >&2
  rm -rf "$ROOT"
  mkdir -p "$ROOT"
  debootstrap --arch=i386 --variant=minbase "$RELEASE" "$ROOT" "$MIRROR" >"$CACHE/debootstrap.log" 2>&1 ||
    { tail -20 "$CACHE/debootstrap.log" >&2; echo "test-i386: debootstrap failed" >&2; exit 1; }
  printf '%s\n' "$SOURCES" | sed 's/^/deb /' >"$ROOT/etc/apt/sources.list"
  touch "$ROOT/.debootstrapped"
fi

# Inside the chroot: the project's own dependency script (it brings make), a
# build and the suite; then the package, installed with apt and run from PATH,
# must print what the build tree's chainrun prints. The tests start their own
# omniNames; nothing of the host's environment goes in.
INSIDE='set -eu
/src/scripts/install-deps.sh
make -C /src --no-print-directory build BUILD_DIR=/build BENCH=OFF JOBS="$JOBS"
cd /build && ctest --output-on-failure -j "$JOBS"
make -C /src --no-print-directory package PACKAGE_DIR=/build-package JOBS="$JOBS" >/dev/null
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /build-package/scachain_*_i386.deb >/dev/null
cd /tmp
chainrun --frames 1 --output /tmp/installed.txt 2>/dev/null
/build/bin/chainrun --frames 1 --output /build/samples.txt 2>/dev/null
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq scachain >/dev/null
cmp /tmp/installed.txt /build/samples.txt
echo "test-i386: the installed package prints the same $(wc -l </build/samples.txt) samples"'

# The loopback names every Debian system has (debootstrap's minbase writes no
# /etc/hosts); the browser test's driver is reached as localhost.
[ -e "$ROOT/etc/hosts" ] ||
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$ROOT/etc/hosts"

# npm inside (the scope page's chart library) asks the registry that the
# host's npm asks, trusting the certificate authorities that it trusts.
NPM_ENV=""
if command -v npm >/dev/null 2>&1; then
  cafile=$(npm config get cafile 2>/dev/null || true)
  if [ -n "$cafile" ] && [ -f "$cafile" ]; then
    cp "$cafile" "$ROOT/etc/npm-host-ca.pem"
    NPM_ENV="NPM_CONFIG_CAFILE=/etc/npm-host-ca.pem"
  fi
  registry=$(npm config get registry 2>/dev/null || true)
  [ -n "$registry" ] && NPM_ENV="$NPM_ENV NPM_CONFIG_REGISTRY=$registry"
fi

# shellcheck disable=SC2016
unshare --mount --propagation private sh -eu -c '
  ROOT=$1 SOURCE=$2 JOBS=$3 INSIDE=$4 NPM_ENV=$5
  mkdir -p "$ROOT/src" "$ROOT/build" "$ROOT/build-package"
  # The root a mount point of its own, so that "ip netns exec" (the multi-host
  # test) can make it a slave mount inside the chroot.
  mount --bind "$ROOT" "$ROOT"
  mount -t proc proc "$ROOT/proc"
  mount -t sysfs sys "$ROOT/sys"
  mount --rbind /dev "$ROOT/dev"
  mount -t tmpfs tmpfs "$ROOT/tmp"
  mount -t tmpfs tmpfs "$ROOT/run"
  mount --bind "$SOURCE" "$ROOT/src"
  mount -o remount,bind,ro "$ROOT/src"
  cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
  # shellcheck disable=SC2086
  exec setarch i686 chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 JOBS="$JOBS" $NPM_ENV /bin/sh -c "$INSIDE"
' test-i386 "$ROOT" "$SOURCE" "$JOBS" "$INSIDE" "$NPM_ENV"

# The 32-bit samples against this machine's own build, when there is one.
if [ -x build/bin/chainrun ]; then
  build/bin/chainrun --frames 1 --output "$CACHE/samples-host.txt" 2>/dev/null
  cmp "$CACHE/samples-host.txt" "$ROOT/build/samples.txt" ||
    { echo "test-i386: the 32-bit samples differ from this machine's build" >&2; exit 1; }
  echo "test-i386: the 32-bit samples equal this machine's build"
fi
