#!/bin/sh
# The Python sandbox's tests under pytest, with the scachain package of this
# build tree. Exit status 77: no pytest, numpy or built module here.
#   run_pytest.sh PYTHON BUILD_DIR TEST_DIR
python=$1
build=$2
tests=$3
if ! ls "$build"/python/scachain/_core*.so >/dev/null 2>&1; then
  echo "skipped: the scachain module is not built here (it needs pybind11-dev and python3-dev," \
       "and is left out of sanitizer builds, whose runtime python3 cannot load)"
  exit 77
fi
for module in pytest numpy; do
  if ! "$python" -c "import $module" 2>/dev/null; then
    echo "skipped: $python has no $module (install the Debian package python3-$module)"
    exit 77
  fi
done
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
export MPLBACKEND=Agg
cd "$tests" || exit 1
exec "$python" -m pytest -q -p no:cacheprovider "$tests"
