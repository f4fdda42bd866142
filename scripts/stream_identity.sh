#!/bin/sh
# Byte identity of a fixed set of encodes: every stream's md5 for one build of
# the example host. A speed change must leave the list unchanged:
#
#   sh scripts/stream_identity.sh OLD/tools/tarnenc /tmp/old.md5
#   sh scripts/stream_identity.sh NEW/tools/tarnenc /tmp/new.md5
#   diff /tmp/old.md5 /tmp/new.md5
#
# Clips (made once in $TARNENC_IDENT_CLIPS, default /work/build/ident): real
# footage (opencv-doc's box.mp4, or $TARNENC_IDENT_SOURCE) scaled to 720x576,
# 720x480, 352x288, 1920x1080 and 1440x1080 with lanczos, plus a noisy 4:2:2
# test pattern and a mandelbrot zoom. Encodes: the DVD and Blu-ray presets in
# every rate mode and at several performance levels, every other preset once,
# each single-threaded, on 8 processors and on all of them (the stream may
# depend on the processor count, so that is fixed with taskset).
set -eu
bin=$1
out=$2
clips=${TARNENC_IDENT_CLIPS:-/work/build/ident}
src=${TARNENC_IDENT_SOURCE:-/work/build/footage/root/usr/share/doc/opencv-doc/opencv4/html/box.mp4}
mkdir -p "$clips"
clip() { # name args...
  name=$1
  shift
  [ -s "$clips/$name.y4m" ] || ffmpeg -v error -y "$@" -f yuv4mpegpipe "$clips/$name.y4m"
}
real() { # name rate first-frame size frames
  clip "$1" -r "$2" -i "$src" -vf "select=gte(n\,$3),scale=$4:flags=lanczos,setsar=1" \
    -frames:v "$5" -pix_fmt yuv420p
}
real sd 25 100 720:576 36
real ntsc 30000/1001 200 720:480 24
real cif 25 300 352:288 36
real hd 25 100 1920:1080 14
real hd1440 25 100 1440:1080 14
clip sd422 -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=8:allf=t" -frames:v 30 -pix_fmt yuv422p
clip mandel -f lavfi -i "mandelbrot=size=720x576:rate=25" -frames:v 30 -pix_fmt yuv420p

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$out"
all=$(nproc)
# A leading --force is passed on but not listed: it lets the host code a
# record that breaks its preset's rules (a clip of another size) and leaves
# the bytes as they are, so the listed settings stay those of the stream.
enc() { # clip [--force] options...
  c=$1
  shift
  force=
  if [ "$1" = --force ]; then
    force=--force
    shift
  fi
  for t in 1 8 all; do
    case $t in
      1) run="$bin --single-thread" ;;
      8) run="taskset -c 0-7 $bin" ;;
      all) run="taskset -c 0-$((all - 1)) $bin" ;;
    esac
    if $run --quiet $force "$@" "$clips/$c.y4m" "$tmp/s.m2v" 2>"$tmp/err"; then
      sum=$(md5sum <"$tmp/s.m2v" | cut -d' ' -f1)
    else
      sum="failed:$(head -c 200 "$tmp/err" | tr '\n' ' ')"
    fi
    echo "$c t=$t $* $sum" >>"$out"
  done
}
for c in sd mandel; do
  for mode in cbr vbr "cqt --quant 4"; do
    for level in 0 8 16 24 31 default; do
      if [ "$level" = default ]; then lv=""; else lv="--level $level"; fi
      enc "$c" --preset dvd --mode $mode $lv
    done
  done
done
enc sd --preset dvd --gop 15 --anchor-distance 1
enc sd --preset dvd --gop 1 --anchor-distance 1
enc sd422 --force --preset d10 --level 0
enc sd422 --force --preset d10
for mode in cbr vbr; do
  for level in 0 16 31 default; do
    if [ "$level" = default ]; then lv=""; else lv="--level $level"; fi
    enc hd --preset bluray-hd --mode $mode $lv
  done
done
enc hd1440 --preset hdv2
enc hd1440 --preset xdcam-hd
enc hd --preset atsc
enc ntsc --preset dvd
enc ntsc --force --preset svcd
enc cif --preset vcd
enc cif --preset mpeg1
enc sd --force --preset dvd-mpeg1
enc sd --preset dvb
enc sd --preset dvd-vr
echo "$(wc -l <"$out") encodes, $(grep -c failed "$out" || true) failed"
