#!/usr/bin/env bash
# Builds the library (Release) and encodes a clip with the DVD preset: the Y4M
# file given as the first argument, or else a moving test clip made here.
#   scripts/demo.sh [CLIP.y4m] [more tarnenc options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
cmake -S . -B build/release "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
cmake --build build/release -j "$jobs" --target tarnenc_tool >/dev/null

out_dir=build/demo
mkdir -p "$out_dir"
clip=${1:-}
[ $# -gt 0 ] && shift
if [ -z "$clip" ]; then
  clip=$out_dir/moving.y4m
  if [ ! -s "$clip" ]; then
    if command -v ffmpeg >/dev/null 2>&1; then
      echo "making a moving test clip: $clip"
      ffmpeg -v error -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=6:allf=t" -frames:v 100 \
        -pix_fmt yuv420p -f yuv4mpegpipe -y "$clip"
    else
      # Without ffmpeg: a plain moving pattern written by python3.
      echo "making a moving test clip (no ffmpeg): $clip"
      python3 - "$clip" <<'PY'
import sys
w, h, n = 720, 576, 50
with open(sys.argv[1], "wb") as f:
    f.write(b"YUV4MPEG2 W720 H576 F25:1 Ip A1:1 C420mpeg2\n")
    for i in range(n):
        f.write(b"FRAME\n")
        f.write(bytes(((x + 4 * i) ^ (y + 2 * i)) & 0xff for y in range(h) for x in range(w)))
        f.write(bytes([128]) * (w * h // 2))
PY
    fi
  fi
fi
stream=$out_dir/$(basename "${clip%.*}").m2v
build/release/tools/tarnenc --preset dvd "$@" "$clip" "$stream"
echo
echo "stream: $top/$stream"
if command -v ffprobe >/dev/null 2>&1; then
  ffprobe -v error -count_frames -show_entries \
    stream=codec_name,profile,width,height,r_frame_rate,field_order,nb_read_frames:format=bit_rate,size \
    -of default=noprint_wrappers=1 "$stream"
fi
