#!/usr/bin/env python3
"""Quality report of the example host against ffmpeg's mpeg2video on real footage.

  bench/quality_report.py [--clip CLIP.y4m] [--tool build/release/tools/tarnenc]
                          [--frames N] [--rate-frames N] [--work DIR]

Three tables, all measured in this run:
  1. BD-rate (Bjontegaard, cubic fit of log rate over quality) of tarnenc against
     ffmpeg mpeg2video over a constant-quantiser ladder, on luma PSNR and on SSIM
     (as -10 log10(1 - SSIM)); negative means tarnenc needs fewer bits.
  2. Bits, PSNR and speed per performance level (each level names a search mode)
     at a fixed quantiser.
  3. Rate accuracy of CBR, one-pass VBR and two-pass VBR at three rates.
Quality is measured by ffmpeg's psnr and ssim filters on the decoded streams
against the source. The clip defaults to the 720x576 box clip that
scripts/fetch_footage.sh style commands produce (see ../shared/TESTDATA.md);
the report says which clip it used.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def run(cmd, cwd=None):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stderr[-2000:]))
    return p.stderr


def y4m_info(path):
    with open(path, "rb") as f:
        header = f.readline().decode()
    w = int(re.search(r" W(\d+)", header).group(1))
    h = int(re.search(r" H(\d+)", header).group(1))
    num, den = map(int, re.search(r" F(\d+):(\d+)", header).group(1, 2))
    return w, h, num / den


def cut_clip(src, frames, dst):
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-frames:v", str(frames),
         "-f", "yuv4mpegpipe", "-pix_fmt", "yuv420p", dst])


def quality(stream, clip):
    """Luma PSNR (dB) and SSIM (Y) of a decoded stream against the clip."""
    err = run(["ffmpeg", "-nostdin", "-hide_banner", "-i", stream, "-i", clip, "-lavfi",
               "[0:v]setpts=N/(25*TB),split[a0][a1];[1:v]setpts=N/(25*TB),split[b0][b1];"
               "[a0][b0]psnr;[a1][b1]ssim", "-f", "null", "-"])
    psnr = float(re.search(r"PSNR y:([0-9.inf]+)", err).group(1))
    ssim = float(re.search(r"SSIM Y:([0-9.]+)", err).group(1))
    return psnr, ssim


def rate_of(path, frames, fps):
    return os.path.getsize(path) * 8 * fps / frames


def tarnenc(tool, clip, out, args, cwd=None):
    t0 = time.time()
    run([tool, "--quiet"] + args + [clip, out], cwd=cwd)
    return time.time() - t0


def ffmpeg_mpeg2(clip, out, q, gop, bframes):
    t0 = time.time()
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-c:v", "mpeg2video", "-qscale:v",
         str(q), "-qmin", str(q), "-qmax", str(q), "-g", str(gop), "-bf", str(bframes),
         "-f", "mpeg2video", out])
    return time.time() - t0


# ---- Bjontegaard delta rate: cubic least squares of log10(rate) over quality,
# integrated over the overlapping quality interval.
def polyfit3(xs, ys):
    n = 4
    a = [[sum(x ** (i + j) for x in xs) for j in range(n)] for i in range(n)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(n)]
    for c in range(n):  # Gaussian elimination with partial pivoting
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[p], b[c], b[p] = a[p], a[c], b[p], b[c]
        for r in range(c + 1, n):
            f = a[r][c] / a[c][c]
            for k in range(c, n):
                a[r][k] -= f * a[c][k]
            b[r] -= f * b[c]
    coef = [0.0] * n
    for r in reversed(range(n)):
        coef[r] = (b[r] - sum(a[r][k] * coef[k] for k in range(r + 1, n))) / a[r][r]
    return coef  # c0 + c1 x + c2 x^2 + c3 x^3


def integral(coef, lo, hi):
    def prim(x):
        return sum(c * x ** (i + 1) / (i + 1) for i, c in enumerate(coef))
    return prim(hi) - prim(lo)


def bd_rate(rates_a, q_a, rates_b, q_b):
    """Average rate difference of b against a in percent at equal quality."""
    la = [math.log10(r) for r in rates_a]
    lb = [math.log10(r) for r in rates_b]
    ca, cb = polyfit3(q_a, la), polyfit3(q_b, lb)
    lo, hi = max(min(q_a), min(q_b)), min(max(q_a), max(q_b))
    if hi <= lo:
        return float("nan")
    diff = (integral(cb, lo, hi) - integral(ca, lo, hi)) / (hi - lo)
    return (10 ** diff - 1) * 100


def ssim_db(s):
    return -10 * math.log10(max(1e-10, 1 - s))


def measure_pair(ours_stream, theirs_stream, clip, frames, fps, ours, theirs):
    """(rate, PSNR-Y, SSIM) of both streams, appended to the two point lists."""
    points = []
    for stream, into in ((ours_stream, ours), (theirs_stream, theirs)):
        p, s = quality(stream, clip)
        into.append((rate_of(stream, frames, fps), p, s))
        points.append(into[-1])
    return points


def print_bd(theirs, ours):
    """BD-rate lines of (rate, PSNR-Y, SSIM) points of both encoders."""
    bd_psnr = bd_rate([r for r, _, _ in theirs], [p for _, p, _ in theirs],
                      [r for r, _, _ in ours], [p for _, p, _ in ours])
    bd_ssim = bd_rate([r for r, _, _ in theirs], [ssim_db(s) for _, _, s in theirs],
                      [r for r, _, _ in ours], [ssim_db(s) for _, _, s in ours])
    print("   BD-rate of tarnenc against ffmpeg mpeg2video: PSNR-Y %+.1f %%, SSIM %+.1f %%\n"
          % (bd_psnr, bd_ssim))


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--clip", default=os.path.join(here, "..", "build", "footage", "box_720x576.y4m"))
    ap.add_argument("--tool", default=os.path.join(here, "..", "build", "release", "tools", "tarnenc"))
    ap.add_argument("--frames", type=int, default=150, help="frames of the ladders")
    ap.add_argument("--rate-frames", type=int, default=400, help="frames of the rate table")
    ap.add_argument("--preset", default="dvd")
    ap.add_argument("--work", default=None)
    o = ap.parse_args()
    for prog in ("ffmpeg", o.tool):
        if not shutil.which(prog) and not os.path.exists(prog):
            sys.exit("needs %s" % prog)
    if not os.path.exists(o.clip):
        sys.exit("no clip %s (see ../shared/TESTDATA.md)" % o.clip)
    work = o.work or tempfile.mkdtemp(prefix="tarnenc-quality-")
    os.makedirs(work, exist_ok=True)
    w, h, fps = y4m_info(o.clip)
    short = os.path.join(work, "ladder.y4m")
    cut_clip(o.clip, o.frames, short)
    longc = os.path.join(work, "rate.y4m")
    cut_clip(o.clip, o.rate_frames, longc)
    print("clip %s: %dx%d at %.3f frame/s; ladders on %d frames, rates on %d frames (%.1f s)"
          % (os.path.basename(o.clip), w, h, fps, o.frames, o.rate_frames, o.rate_frames / fps))
    print("preset %s, GOP 12, anchor distance 3 for both encoders\n" % o.preset)

    # 1. BD-rate against ffmpeg over a constant-quantiser ladder.
    ladder = [2, 3, 4, 6, 8, 12, 16, 24]
    ours, theirs = [], []
    print("1. constant-quantiser ladder (quantiser_scale_code q)")
    print("   q | tarnenc kbit/s  PSNR-Y   SSIM   s | ffmpeg kbit/s  PSNR-Y   SSIM   s")
    for q in ladder:
        a = os.path.join(work, "t_q%d.m2v" % q)
        ta = tarnenc(o.tool, short, a, ["--preset", o.preset, "--mode", "cqt", "--quant", str(q),
                                         "--gop", "12", "--anchor-distance", "3"])
        b = os.path.join(work, "f_q%d.m2v" % q)
        tb = ffmpeg_mpeg2(short, b, q, 12, 2)
        (ra, pa, sa), (rb, pb, sb) = measure_pair(a, b, short, o.frames, fps, ours, theirs)
        print("  %2d | %13.0f  %6.2f  %.4f %4.1f | %12.0f  %6.2f  %.4f %4.1f"
              % (q, ra / 1000, pa, sa, ta, rb / 1000, pb, sb, tb))
    print_bd(theirs, ours)

    # 1b. The same at matched rates: tarnenc two-pass VBR against ffmpeg's own
    # rate control at the same average (each encoder spends its quantisers its way).
    print("1b. rate ladder: tarnenc two-pass VBR, ffmpeg -b:v (peak 9.8 Mbit/s, buffer 1.8 Mbit)")
    print("   kbit/s | tarnenc kbit/s  PSNR-Y   SSIM | ffmpeg kbit/s  PSNR-Y   SSIM")
    ours, theirs = [], []
    for rate in (1000000, 1500000, 2500000, 4000000, 6000000):
        d = os.path.join(work, "ladder_%d" % rate)
        os.makedirs(d, exist_ok=True)
        a = os.path.join(d, "t.m2v")
        args = ["--preset", o.preset, "--mode", "vbr", "--bitrate", str(rate), "--max-bitrate",
                "9800000", "--gop", "12", "--anchor-distance", "3", "--multipass"]
        tarnenc(o.tool, short, a, args, cwd=d)
        tarnenc(o.tool, short, a, args, cwd=d)
        b = os.path.join(d, "f.m2v")
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", short, "-c:v", "mpeg2video", "-b:v",
             str(rate), "-maxrate", "9800000", "-bufsize", "1835008", "-g", "12", "-bf", "2",
             "-f", "mpeg2video", b])
        (ra, pa, sa), (rb, pb, sb) = measure_pair(a, b, short, o.frames, fps, ours, theirs)
        print("   %6.0f | %13.0f  %6.2f  %.4f | %12.0f  %6.2f  %.4f"
              % (rate / 1000, ra / 1000, pa, sa, rb / 1000, pb, sb))
    print_bd(theirs, ours)

    # 2. Performance levels at a fixed quantiser.
    print("2. performance levels (search mode = level / 4 + 4), constant quantiser 4")
    print("   level mode | kbit/s  PSNR-Y   SSIM  frame/s")
    for level in (0, 4, 8, 12, 16, 20, 24, 28, 31):
        a = os.path.join(work, "t_l%d.m2v" % level)
        t = tarnenc(o.tool, short, a, ["--preset", o.preset, "--mode", "cqt", "--quant", "4",
                                        "--level", str(level)])
        p, s = quality(a, short)
        print("   %5d %4d | %6.0f  %6.2f  %.4f  %6.1f"
              % (level, level // 4 + 4, rate_of(a, o.frames, fps) / 1000, p, s, o.frames / t))
    print()

    # 3. Rate accuracy.
    print("3. rate accuracy (whole stream against the asked rate; VBR peak 9.8 Mbit/s)")
    print("   mode        asked kbit/s | got kbit/s  error   PSNR-Y")
    for rate in (2000000, 4000000, 6000000):
        for mode in ("cbr", "vbr", "2-pass"):
            d = os.path.join(work, "%s_%d" % (mode, rate))
            os.makedirs(d, exist_ok=True)
            out = os.path.join(d, "out.m2v")
            args = ["--preset", o.preset, "--bitrate", str(rate)]
            if mode == "cbr":
                args += ["--mode", "cbr"]
            else:
                args += ["--mode", "vbr", "--max-bitrate", "9800000"]
            if mode == "2-pass":
                args += ["--multipass"]
                tarnenc(o.tool, longc, out, args, cwd=d)  # first pass
            tarnenc(o.tool, longc, out, args, cwd=d)
            got = rate_of(out, o.rate_frames, fps)
            p, _ = quality(out, longc)
            print("   %-6s %12.0f | %10.0f  %+5.1f %%  %6.2f"
                  % (mode, rate / 1000, got / 1000, 100 * (got / rate - 1), p))
    if not o.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
