#!/bin/sh
# Real camera footage for the motion-mode stream tests and bench_motion_modes:
# a pen pushing a coin across a table (node-opencv's example clip), scaled to
# 176x144 (8 frames, read by test_motion from build/footage or TARNENC_FOOTAGE)
# and to 720x576 (12 frames, for TARNENC_BENCH_Y4M). Needs apt-get and ffmpeg.
set -eu
out=${1:-build/footage}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get download node-opencv >/dev/null && dpkg-deb -x node-opencv_*.deb root)
clip=$tmp/root/usr/share/doc/node-opencv/examples/files/motion.mov
ffmpeg -v error -y -ss 5 -r 25 -i "$clip" -vf scale=176:144,setsar=1 -frames:v 8 -pix_fmt yuv420p \
  -f yuv4mpegpipe "$out/coin_176x144.y4m"
ffmpeg -v error -y -ss 5 -r 25 -i "$clip" -vf scale=720:576,setsar=1 -frames:v 12 -pix_fmt yuv420p \
  -f yuv4mpegpipe "$out/coin_720x576.y4m"
echo "footage in $out"
