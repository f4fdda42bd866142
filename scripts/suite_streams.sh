#!/bin/sh
# Every elementary stream the test suite makes, kept and listed: runs the
# suite of a build with TARNENC_TEST_STREAMS set (each test program writes
# each reference memory stream to OUT_DIR/streams as <suite>.<test>.<n>.mpv)
# and writes OUT_DIR/streams.md5, one "md5  file" line per stream, sorted by
# name. Two builds compare file by file:
#
#   sh scripts/suite_streams.sh OLD_BUILD /tmp/old
#   sh scripts/suite_streams.sh NEW_BUILD /tmp/new
#   diff /tmp/old/streams.md5 /tmp/new/streams.md5
#
# Further arguments go to ctest (e.g. -L pipeline, -E Stress); JOBS sets its
# parallelism (default 4). A few stress tests time their puts at random and
# so make different streams on every run: run the old build twice to see them.
# Answers ctest's status; the list is written either way.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR [ctest arguments...]" >&2
  exit 2
fi
build=$1
out=$2
shift 2
[ -f "$build/CTestTestfile.cmake" ] || {
  echo "$0: $build is not a configured build directory" >&2
  exit 2
}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/streams"
mkdir -p "$out/streams"
status=0
TARNENC_TEST_STREAMS=$out/streams ctest --test-dir "$build" -j "${JOBS:-4}" --output-on-failure "$@" \
  >"$out/ctest.log" 2>&1 || status=$?
(cd "$out/streams" && find . -maxdepth 1 -type f -name '*.mpv' | sed 's|^\./||' | LC_ALL=C sort |
  xargs -r md5sum) >"$out/streams.md5"
echo "$(wc -l <"$out/streams.md5") streams listed in $out/streams.md5;" \
  "$(grep 'tests passed' "$out/ctest.log" || echo "ctest: see $out/ctest.log")"
exit $status
