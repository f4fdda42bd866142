#!/usr/bin/env bash
# Builds the library in a Release, an ASan+UBSan and a ThreadSanitizer
# configuration and the 32-bit Windows DLL (mingw-w64, run under wine), and
# runs the test suite on them. Run as root on a fresh Debian machine, it first
# installs the packages the build and the decoder-oracle tests need.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

need_pkgs=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need_pkgs+=(cmake)
have g++ || need_pkgs+=(g++)
have ninja || need_pkgs+=(ninja-build)
have ffmpeg || need_pkgs+=(ffmpeg)
have mpeg2dec || need_pkgs+=(mpeg2dec)
have mpeg2enc || need_pkgs+=(mjpegtools)
have clang || need_pkgs+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need_pkgs+=(libclang-rt-14-dev)
have clang-format || need_pkgs+=(clang-format)
[ -f /usr/include/gtest/gtest.h ] || need_pkgs+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need_pkgs+=(libbenchmark-dev)
# The 32-bit Windows build: mingw-w64 for i686 and wine with the i386 architecture.
have i686-w64-mingw32-g++-posix || need_pkgs+=(g++-mingw-w64-i686-posix)
[ -d /usr/src/googletest/googletest ] || need_pkgs+=(googletest)
need_i386=0
if ! have wine || ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  need_pkgs+=(wine wine32:i386)
  dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 || need_i386=1
fi
if [ ${#need_pkgs[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing: ${need_pkgs[*]}"
    export DEBIAN_FRONTEND=noninteractive
    [ "$need_i386" = 1 ] && dpkg --add-architecture i386
    apt-get update -qq >/dev/null
    apt-get install -y -qq "${need_pkgs[@]}" >/dev/null
  else
    echo "missing packages (run as root to install): ${need_pkgs[*]}" >&2
  fi
fi

jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
[ "$jobs" -gt 8 ] && jobs=8  # the machine is shared
gen=()
have ninja && gen=(-G Ninja)

# Real camera footage for the per-mode stream table of test_motion (a Debian
# package's example clip); without it that table runs on a generated clip.
if [ ! -s build/footage/coin_176x144.y4m ] && have ffmpeg && have apt-get; then
  sh scripts/fetch_footage.sh build/footage >/dev/null 2>&1 || echo "real footage not available; motion table uses a generated clip"
fi

# The Windows build under wine: the whole suite, its decoder checks served by
# the Linux release build (tests/oracle_handover), and the example host's
# streams compared byte for byte with the Linux build's.
run_windows() {
  local dir=build/mingw linux=build/release
  cmake -S . -B "$linux" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$linux" -j "$jobs" --target oracle_handover tarnenc_tool
  export WINEPREFIX="$top/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1
  # One persistent wine server with its services, started now and detached:
  # a test that started them would keep its output pipe open in them (ctest
  # waits for it), and a server that ends between tests costs each test a
  # restart of seconds.
  wineserver -w </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  # A profile test that died with its win.ini in place leaves its section in
  # the prefix; every run starts without one, as the Linux tests start
  # without TARNENC_PROFILE.
  local ini="$WINEPREFIX/drive_c/windows/win.ini"
  if [ -f "$ini" ]; then sed -i '/^\[TARNENC\]/,/^\[/{/^\[TARNENC\]/d;/^\[/!d}' "$ini"; fi
  # The build is the README's command as a user types it, on a fresh
  # configure (no option of an earlier run kept), with -Werror and the job
  # count added: the command the README gives must keep working.
  local readme_command configure build
  readme_command=$(sed -n 's/^ *\(cmake -S \. -B build\/mingw .*\)$/\1/p' README.md | head -1)
  if [ -z "$readme_command" ] || [ "${readme_command#* && }" = "$readme_command" ]; then
    echo "README.md gives no Windows build command (cmake -S . -B build/mingw ... && cmake --build ...)" >&2
    return 1
  fi
  configure=${readme_command%% && *}
  build=${readme_command#* && }
  echo "the README's command: $readme_command"
  rm -f "$dir/CMakeCache.txt"
  eval "$configure -DTARNENC_WERROR=ON" >/dev/null || return 1
  eval "$build -j $jobs" || return 1
  # Results of an earlier run are not kept: each run decodes what it hands over.
  local handover="$top/$dir/oracle"
  rm -rf "$handover"
  mkdir -p "$handover/pending"
  "$linux/tests/oracle_handover" --serve "$handover" >"$dir/oracle_handover.log" 2>&1 &
  local server=$!
  local ok=0
  TARNENC_ORACLE_HANDOVER="$handover" TARNENC_LINUX_PROCESSORS=$(nproc) \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure || ok=1
  rm -f "$handover/serving"
  wait "$server" || true
  tail -1 "$dir/oracle_handover.log"
  compare_windows_streams "$linux/tools/tarnenc" "$dir/bin/tarnenc.exe" "$dir/streams" || ok=1
  wineserver -k || true
  return $ok
}

# The example host encodes one clip with three presets on both builds; the
# streams must be the same bytes (forced: the clip is not of the SVCD and DVD
# sizes).
compare_windows_streams() {
  local linux_tool=$1 windows_tool=$2 out=$3 clip preset differ=0
  mkdir -p "$out"
  clip=build/footage/coin_176x144.y4m
  if [ ! -s "$clip" ]; then
    clip="$out/clip.y4m"
    ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 40 -pix_fmt yuv420p "$clip"
  fi
  for preset in mpeg1 svcd dvd; do
    "$linux_tool" --quiet --force --preset "$preset" "$clip" "$out/linux_$preset.mpv"
    wine "$windows_tool" --quiet --force --preset "$preset" "$clip" "$out/windows_$preset.mpv"
    if cmp -s "$out/linux_$preset.mpv" "$out/windows_$preset.mpv"; then
      echo "windows stream $preset: identical ($(wc -c <"$out/linux_$preset.mpv") bytes)"
    else
      echo "windows stream $preset: DIFFERS from the Linux build's" >&2
      differ=1
    fi
  done
  return $differ
}

# Without GoogleTest, configure leaves the tests out and builds the library
# and the example host (GoogleTest hidden from find_package).
run_without_gtest() {
  local dir=build/no-gtest log
  log=$(cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DTARNENC_WERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) || { echo "$log"; return 1; }
  if ! echo "$log" | tr -s ' \n' ' ' | grep -q "GoogleTest was not found: the tests are left out"; then
    echo "configure without GoogleTest did not say that the tests are left out" >&2
    return 1
  fi
  cmake --build "$dir" -j "$jobs" >/dev/null || return 1
  local ok=0 file
  for file in src/libtarnenc.so tools/tarnenc; do
    if [ -x "$dir/$file" ]; then echo "built without GoogleTest: $file"; else
      echo "configure without GoogleTest built no $file" >&2
      ok=1
    fi
  done
  if [ -e "$dir/tests" ]; then
    echo "configure without GoogleTest still configured the tests" >&2
    ok=1
  fi
  return $ok
}

status=0
failed=()

# The tree keeps the repository's .clang-format: every tracked C and C++ file.
if have clang-format; then
  if [ -d .git ] || git rev-parse --git-dir >/dev/null 2>&1; then
    files=$(git ls-files '*.h' '*.hpp' '*.c' '*.cpp')
  else
    files=$(find include src tests tools bench -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp')
  fi
  if ! echo "$files" | xargs clang-format --dry-run --Werror 2>format.log; then
    echo "== format == files differ from .clang-format (clang-format -i them):"
    grep -o '^[^:]*:[0-9]*:[0-9]*: error' format.log | cut -d: -f1 | sort -u
    status=1
    failed+=(format)
  else
    echo "== format == ok"
  fi
  rm -f format.log
else
  echo "clang-format is missing: the format check cannot run" >&2
  status=1
fi

configs=(release no-gtest asan tsan fuzz mingw)
[ $# -gt 0 ] && configs=("$@")
for cfg in "${configs[@]}"; do
  dir="build/$cfg"
  if [ "$cfg" = mingw ]; then
    echo "== $cfg =="
    run_windows || { status=1; failed+=("$cfg"); }
    continue
  fi
  if [ "$cfg" = no-gtest ]; then
    echo "== $cfg =="
    run_without_gtest || { status=1; failed+=("$cfg"); }
    continue
  fi
  case "$cfg" in
    release) opts=(-DCMAKE_BUILD_TYPE=Release -DTARNENC_WERROR=ON) ;;
    asan) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNENC_SANITIZE=ON -DTARNENC_BUILD_BENCH=OFF -DTARNENC_WERROR=ON) ;;
    tsan) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNENC_TSAN=ON -DTARNENC_BUILD_BENCH=OFF -DTARNENC_WERROR=ON) ;;
    fuzz) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNENC_FUZZ=ON -DTARNENC_BUILD_BENCH=OFF
                -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "unknown configuration $cfg" >&2; exit 2 ;;
  esac
  echo "== $cfg =="
  cmake -S . -B "$dir" "${gen[@]}" "${opts[@]}" >/dev/null
  if [ "$cfg" = tsan ]; then
    # Every test labelled threads (cmake/test_labels.cmake: whole programs
    # whose code runs on the put caller's, the encoder's and the workers'
    # threads, and the tests of other programs that run threads of their own)
    # under ThreadSanitizer: a new threaded test is covered by its label.
    cmake --build "$dir" -j "$jobs"
    if ! TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --test-dir "$dir" -j "$jobs" -L '^threads$' \
        --output-on-failure >"$dir/tsan.log" 2>&1; then
      grep -E "\*\*\*|SUMMARY: ThreadSanitizer" "$dir/tsan.log" | head -40
      status=1
      failed+=("$cfg")
    else
      tail -3 "$dir/tsan.log"
    fi
    continue
  fi
  if [ "$cfg" = fuzz ]; then
    # The pass-through libFuzzer targets (clang), 30 s each from the committed
    # corpus (copied: new inputs stay out of the tree). A crash fails the run.
    cmake --build "$dir" -j "$jobs" --target decoder_pictures_fuzzer header_parser_fuzzer \
      pre_encoded_puts_fuzzer
    for target in pictures:decoder_pictures_fuzzer headers:header_parser_fuzzer \
        puts:pre_encoded_puts_fuzzer; do
      corpus="$dir/corpus_${target%%:*}"
      rm -rf "$corpus" && mkdir -p "$corpus"
      cp tests/passthrough/fuzz_corpus/"${target%%:*}"/* "$corpus"/
      if ! "$dir/tests/${target#*:}" -max_total_time=30 -max_len=20000 -artifact_prefix="$dir/" \
          "$corpus" >"$dir/${target#*:}.log" 2>&1; then
        tail -40 "$dir/${target#*:}.log"
        status=1
        failed+=("$cfg ${target#*:}")
      else
        grep -E "^Done|stat::number_of_executed_units" "$dir/${target#*:}.log" | tail -1
      fi
    done
    continue
  fi
  cmake --build "$dir" -j "$jobs"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure; then
    status=1
    failed+=("$cfg")
  fi
done
# The last lines say what failed, so a log cut to its tail still names it.
if [ $status -ne 0 ]; then
  for cfg in "${configs[@]}"; do
    list="build/$cfg/Testing/Temporary/LastTestsFailed.log"
    [ -s "$list" ] && { echo "tests that failed in $cfg:"; head -20 "$list"; }
  done
  echo "== failed: $(IFS=,; echo "${failed[*]:-?}") =="
else
  echo "== every configuration passed: ${configs[*]} =="
fi
exit $status
