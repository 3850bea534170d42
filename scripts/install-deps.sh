#!/bin/sh
# Installs the Debian packages the project needs; does nothing when every one
# is already present.
#   install-deps.sh run    what building the programs and running the chain need
#   install-deps.sh        all of it: the above, and the tests, fuzzers,
#                          benchmarks, package and 32-bit checks (the default)
set -eu

SET=${1:-all}
case "$SET" in
  run | all) ;;
  *) echo "install-deps.sh: unknown set \"$SET\" (run, or all)" >&2; exit 2 ;;
esac

# The programs: compiler and build, omniORB, the profiles' XML, the tools'
# option tables (CLI11), the scope (FFTW, JSON), gnuplot for chainrun --plot and
# ZeroMQ for chainrun --zmq-pub and zmqbits.
PACKAGES="g++ cmake make pkg-config \
  omniorb omniorb-nameserver omniidl omniorb-idl libomniorb4-dev libomnithread4-dev \
  libtinyxml2-dev libexpat1-dev gnuplot-nox \
  libfftw3-dev nlohmann-json3-dev libcli11-dev libzmq3-dev cppzmq-dev"
# npm installs the scope page's chart library; a Node.js that brings its own
# npm is kept, else Debian's is installed.
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
# The tests and benchmarks, the fuzzers (clang), network namespaces of the
# multi-host tests, the manual pages, the package and its check (lintian), the
# i386 chroot, the browser test, and the Python module with its tests.
if [ "$SET" = all ]; then
  PACKAGES="$PACKAGES libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev iproute2 help2man debootstrap dpkg-dev file lintian \
  chromium chromium-driver python3-selenium \
  pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib"
  # GNU Radio for the ZeroMQ tests and to read SigMF recordings back (in the
  # 32-bit chroot too: Debian builds it for i386).
  PACKAGES="$PACKAGES gnuradio"
fi
# The domain bench's faults: a node cut off (nftables), delayed links (vde2).
if [ "$SET" = all ]; then PACKAGES="$PACKAGES nftables vde2"; fi

missing=""
for pkg in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The nameserver package would start a system-wide omniNames on port 2809; the
# project starts its own naming services, so keep the system one from starting.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq || true
# Chromium is not built for every architecture; without it the browser test
# reports itself skipped.
if ! apt-cache policy chromium 2>/dev/null | grep -q 'Candidate: [0-9]'; then
  echo "no chromium for this machine: the browser test will be skipped" >&2
  kept=""
  for pkg in $missing; do
    case "$pkg" in chromium | chromium-driver | python3-selenium) ;; *) kept="$kept $pkg" ;; esac
  done
  missing=$kept
fi
[ -z "$missing" ] && exit 0
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
