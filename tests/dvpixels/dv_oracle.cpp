/*
 * Computes reference macroblocks and resampled lines with plain per-sample arithmetic. A random
 * picture becomes a SampleSource, a set of functions giving the value at a position, and
 * hd_resampled_samples can replace such a source with one that answers from resampled lines.
 * expected_macroblock asks the source for each block sample, which keeps the geometry mapping
 * apart from the way samples are formed. pack_422 and pack_bytes lay the same data out in guarded
 * memory for a reader to consume. Sources made straight from a picture refer to it without
 * copying, so the picture must outlive them.
 */
#include "dv_oracle.h"

#include <cstring>
#include <random>

namespace dv_test {

using namespace tarnenc;

namespace {

// The weights by increasing distance from the output's centre (Q15).
const int16_t w3to2[21] = {20779, 13753, 4066, -2841, -4291, -1691, 1368, 2247, 932, -776, -1295,
                           -540,  448,   740,  303,   -245,  -392,  -154, 118,  176, 63};
// Distances are in thirds with whole numbers left out, so the entries stand for 1/3, 2/3, 4/3, 5/3
// and so on up to 31/3. Outputs centred exactly on an input sample do not use this table.
const int16_t w2to3[21] = {27062, 13450, -6571, -5166, 3521, 2991, -2227, -1940, 1487, 1305, -1004,
                           -878,  667,   578,   -427,  -364, 258,  213,   -140,  -110, 63};
// Indexed directly by the distance in thirds. Whole distances are needed here because every third
// output is centred on an input sample: output 2 sits at 9/3 = 3.
const int16_t w4to3[32] = {24604, 22086, 15520, 7237,  0,    -4193, -4823, -2840, 0,   2056, 2507,
                           1536,  0,     -1162, -1431, -881, 0,     663,   810,   493, 0,    -359,
                           -428,  -254,  0,     173,   198,  111,   0,     -66,   -69, -34};
const int16_t w3to4[42] = {
    31928, 25655, 15321, 4504, -3473, -6786, -5668, -2004, 1738, 3680, 3257, 1202, -1077, -2338,
    -2109, -790,  715,   1565, 1419,  533,   -484,  -1058, -958, -359, 324,  704,  633,   235,
    -210,  -452,  -401,  -147, 129,   272,   237,   85,    -73,  -148, -124, -43,  35,    67};

// Centre of output n as num / den, and the weight at distance |d| / den.
struct Def {
  // For r3to2 the centres (1 + 6n) / 4 are 0.25, 1.75, 3.25. Keeping the numerator as an integer
  // makes every distance exact.
  int64_t c0_num, step_num, den;
  int out_per_in_num, out_per_in_den;
};

Def def_of(Ratio r) {
  switch (r) {
    case Ratio::r3to2:
      return {1, 6, 4, 2, 3};
    case Ratio::r2to3:
      return {1, 2, 3, 3, 2};
    case Ratio::r4to3:
      return {1, 4, 3, 3, 4};
    default:
      // Serves r3to4. The step 6/8 is 3/4, but the first centre at 3/8 needs eighths.
      return {3, 6, 8, 4, 3};
  }
}

// The distance must be one the ratio can produce: odd for r3to2 and r3to4, not a multiple of 3 for
// r2to3. The farthest taps, at 41, 31, 31 and 83, land on the last entry of their tables.
int32_t weight(Ratio r, int64_t d /* |distance| x den */) {
  switch (r) {
    case Ratio::r3to2:
      return w3to2[(d - 1) / 2];  // 1/4, 3/4, ...
    case Ratio::r2to3:
      // Subtracting d / 3 closes the gaps left by whole distances: 1, 2, 4, 5 become 0, 1, 2, 3.
      return w2to3[d - 1 - d / 3];  // thirds not whole
    case Ratio::r4to3:
      return w4to3[d];  // 0, 1/3, ...
    default:
      return w3to4[(d - 1) / 2];  // 1/8, 3/8, ...
  }
}

}  // namespace

std::vector<uint8_t> resample_oracle(Ratio ratio, const std::vector<uint8_t>& line) {
  const Def d = def_of(ratio);
  const int64_t n_in = int64_t(line.size());
  // Index -1 gives sample 0 and n_in gives sample n_in - 1, so the edge sample is repeated. One
  // reflection suffices for lines of at least 11 samples: the last r2to3 or r3to4 centre rounds to
  // n_in, and its tap m + 10 then reads n_in - 11.
  auto at = [&](int64_t j) -> int32_t {  // the line mirrored at both ends
    if (j < 0) return line[size_t(-1 - j)];
    if (j >= n_in) return line[size_t(2 * n_in - 1 - j)];
    return line[size_t(j)];
  };
  std::vector<uint8_t> out(size_t(n_in * d.out_per_in_num / d.out_per_in_den));
  for (int64_t n = 0; n < int64_t(out.size()); ++n) {
    const int64_t centre = d.c0_num + d.step_num * n;  // x den
    // The input sample nearest the centre. For r3to2 output 1 this is (14 + 4) / 8 = 2, the
    // rounding of 1.75; none of the ratios produces an exact half.
    const int64_t m = (2 * centre + d.den) / (2 * d.den);
    int64_t acc = 0;
    // The centre falls on an input sample, so there is no filtering. The single unit given to the
    // neighbour brings the weights to 32768: two samples of 100 give 100, while 100 beside a 0
    // gives 3276700 / 32768 = 99.
    if (ratio == Ratio::r2to3 && centre % d.den == 0) {
      acc = 32767 * at(m) + at(m - 1);
    } else {
      // For every ratio the 21 weights used here add up to 32768, so a flat line keeps its value
      // despite the truncation below.
      for (int64_t j = m - 10; j <= m + 10; ++j) {
        const int64_t dist = d.den * j - centre;
        acc += weight(ratio, dist < 0 ? -dist : dist) * at(j);
      }
    }
    // Floor division by 2^15 without a rounding term. Sharp edges can overshoot either way because
    // some weights are negative, hence the clamp that follows.
    const int64_t v = acc >= 0 ? acc / 32768 : -((-acc + 32767) / 32768);
    out[size_t(n)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return out;
}

// The same size and seed give the same picture. Width should be even, as each line holds w / 2
// chroma pairs.
Picture422::Picture422(uint32_t w, uint32_t h, uint32_t seed) : width(w), height(h) {
  std::mt19937 rng(seed);
  y.resize(size_t(w) * h);
  cb.resize(size_t(w / 2) * h);
  cr.resize(size_t(w / 2) * h);
  for (auto* v : {&y, &cb, &cr})
    for (auto& b : *v) b = uint8_t(rng());
}

Picture422 clamped(const Picture422& p) {
  Picture422 c = p;
  for (auto& b : c.y) b = b < 16 ? 16 : b > 235 ? 235 : b;
  for (auto* v : {&c.cb, &c.cr})
    for (auto& b : *v) b = b < 16 ? 16 : b > 240 ? 240 : b;
  return c;
}

SampleSource uyvy_samples(const Picture422& p) {
  SampleSource s;
  s.y = [&p](uint32_t px, uint32_t l) { return p.Y(px, l); };
  s.pair_cr = [&p](uint32_t j, uint32_t l) { return p.Cr(j, l); };
  s.pair_cb = [&p](uint32_t j, uint32_t l) { return p.Cb(j, l); };
  // Lines l and l + 2 belong to the same field, and l + 2 must still lie in the picture. The mean
  // of 3 and 4 is 3.
  s.field_cr = [&p](uint32_t j, uint32_t l) { return uint8_t((p.Cr(j, l) + p.Cr(j, l + 2)) / 2); };
  s.field_cb = [&p](uint32_t j, uint32_t l) { return uint8_t((p.Cb(j, l) + p.Cb(j, l + 2)) / 2); };
  // Sample k is centred on pair 2k. At the left edge pair 0 stands in for its missing neighbour.
  // With the term 2 an exact half goes down: a sum of 12 gives 14 / 8 = 1.
  auto tap3 = [](auto c, uint32_t k, uint32_t l) {
    const uint32_t j = 2 * k;
    return uint8_t(((j ? c(j - 1, l) : c(0, l)) + 6 * c(j, l) + c(j + 1, l) + 2) / 8);
  };
  s.cr_411 = [&p, tap3](uint32_t k, uint32_t l) {
    return tap3([&p](uint32_t j, uint32_t ll) { return p.Cr(j, ll); }, k, l);
  };
  s.cb_411 = [&p, tap3](uint32_t k, uint32_t l) {
    return tap3([&p](uint32_t j, uint32_t ll) { return p.Cb(j, ll); }, k, l);
  };
  return s;
}

// Resamples the whole picture at once, so the display source is not needed after the return. Luma
// and pair chroma are provided; the field and 4:1:1 functions stay empty, and calling them would
// throw.
SampleSource hd_resampled_samples(const SampleSource& display, DvGeometryCode code) {
  const HdRaster raster = hd_raster_of(dv_geometry_of(code));
  const Ratio ratio = code == 37 ? Ratio::r3to2 : Ratio::r4to3;
  struct Planes {
    uint32_t w;
    std::vector<uint8_t> y, cr, cb;
  };
  auto planes = std::make_shared<Planes>();
  planes->w = raster.raster_width;
  auto shrink = [ratio](std::vector<uint8_t> line) {
    // The row conversion doubles the first sample and drops the last.
    line.insert(line.begin(), line.front());
    // Restores the length after the insertion. The old last sample is gone before the line is
    // mirrored, so it cannot influence any output.
    line.pop_back();
    return resample_oracle(ratio, line);
  };
  const uint32_t dw = raster.display_width;
  for (uint32_t l = 0; l < raster.lines; ++l) {
    std::vector<uint8_t> y(dw), cr(dw / 2), cb(dw / 2);
    for (uint32_t px = 0; px < dw; ++px) y[px] = display.y(px, l);
    for (uint32_t j = 0; j < dw / 2; ++j) {
      cr[j] = display.pair_cr(j, l);
      cb[j] = display.pair_cb(j, l);
    }
    for (auto [plane, line] : {std::pair{&planes->y, &y}, {&planes->cr, &cr}, {&planes->cb, &cb}}) {
      const auto out = shrink(*line);
      plane->insert(plane->end(), out.begin(), out.end());
    }
  }
  // Each function holds a share of the planes, which keeps them alive as long as any copy of the
  // source exists.
  SampleSource s;
  s.y = [planes](uint32_t px, uint32_t l) { return planes->y[size_t(l) * planes->w + px]; };
  s.pair_cr = [planes](uint32_t j, uint32_t l) {
    return planes->cr[size_t(l) * planes->w / 2 + j];
  };
  s.pair_cb = [planes](uint32_t j, uint32_t l) {
    return planes->cb[size_t(l) * planes->w / 2 + j];
  };
  return s;
}

Picture444::Picture444(uint32_t w, uint32_t h, uint32_t seed) : width(w), height(h) {
  std::mt19937 rng(seed);
  bytes.resize(size_t(w) * h * 4);
  for (auto& b : bytes) b = uint8_t(rng());
}

SampleSource ayuv_samples(const Picture444& p, AyuvKind kind) {
  auto sample = [&p, kind](uint32_t px, uint32_t l, int i) -> uint32_t {
    const uint8_t* q = p.px(px, l);
    if (kind != AyuvKind::alpha) return q[i];
    const int32_t black = i == 2 ? 16 : 128;
    // Blends towards black by alpha / 256. The added 240 or 128 keeps the top of the range: luma
    // 255 at alpha 255 gives (4096 + 60945 + 240) / 256 = 255, where the sum without it would give
    // 254. An opaque 0 comes out as 1.
    const int32_t blended = black * 256 + (int32_t(q[i]) - black) * q[3] + (i == 2 ? 240 : 128);
    return uint32_t(blended < 0 ? -((-blended + 255) / 256) : blended / 256);
  };
  const uint32_t round = kind == AyuvKind::rounding ? 1 : 0;
  auto pair = [sample, round](uint32_t j, uint32_t l, int i) {
    return uint8_t((sample(2 * j, l, i) + sample(2 * j + 1, l, i) + round) / 2);
  };
  auto field = [sample](uint32_t j, uint32_t l, int i) {
    return uint8_t((sample(2 * j, l, i) + sample(2 * j + 1, l, i) + sample(2 * j, l + 2, i) +
                    sample(2 * j + 1, l + 2, i) + 2) /
                   4);
  };
  // The rounding family filters chroma that is already averaged into pairs; the other two filter
  // single pixels, so their results differ even on the same picture.
  auto c411 = [sample, pair, kind](uint32_t k, uint32_t l, int i) {
    if (kind == AyuvKind::rounding) {
      const uint32_t j = 2 * k;
      return uint8_t(
          ((j ? pair(j - 1, l, i) : pair(0, l, i)) + 6 * pair(j, l, i) + pair(j + 1, l, i) + 2) /
          8);
    }
    // Pixels left of the line repeat pixel 0, which therefore carries 7 + 16 + 18 = 41 of the 64
    // parts when k is 0.
    auto c = [&](int64_t px) { return sample(uint32_t(px < 0 ? 0 : px), l, i); };
    const int64_t p0 = 4 * int64_t(k);
    return uint8_t(
        (7 * c(p0 - 2) + 16 * c(p0 - 1) + 18 * c(p0) + 16 * c(p0 + 1) + 7 * c(p0 + 2) + 30) / 64);
  };
  SampleSource s;
  s.y = [sample](uint32_t px, uint32_t l) { return uint8_t(sample(px, l, 2)); };
  s.pair_cr = [pair](uint32_t j, uint32_t l) { return pair(j, l, 0); };
  s.pair_cb = [pair](uint32_t j, uint32_t l) { return pair(j, l, 1); };
  s.field_cr = [field](uint32_t j, uint32_t l) { return field(j, l, 0); };
  s.field_cb = [field](uint32_t j, uint32_t l) { return field(j, l, 1); };
  s.cr_411 = [c411](uint32_t k, uint32_t l) { return c411(k, l, 0); };
  s.cb_411 = [c411](uint32_t k, uint32_t l) { return c411(k, l, 1); };
  return s;
}

// Copies line_bytes x height consecutive bytes; the vector may be longer but not shorter.
GuardedPicture pack_bytes(const std::vector<uint8_t>& bytes, uint32_t line_bytes, uint32_t height) {
  GuardedPicture g;
  g.stride = int32_t(line_bytes);
  g.buffer = std::make_unique<tarnenc_test::GuardedBuffer>(
      size_t(line_bytes) * height, tarnenc_test::GuardedBuffer::Place::against_end);
  std::memcpy(g.buffer->data(), bytes.data(), size_t(line_bytes) * height);
  return g;
}

GuardedPicture pack_422(const Picture422& p, Order order) {
  GuardedPicture g;
  g.stride = int32_t(p.width * 2);
  g.buffer = std::make_unique<tarnenc_test::GuardedBuffer>(
      size_t(g.stride) * p.height, tarnenc_test::GuardedBuffer::Place::against_end);
  for (uint32_t l = 0; l < p.height; ++l) {
    uint8_t* line = g.buffer->data() + size_t(l) * g.stride;
    for (uint32_t j = 0; j < p.width / 2; ++j) {
      const uint8_t uyvy[4] = {p.Cb(j, l), p.Y(2 * j, l), p.Cr(j, l), p.Y(2 * j + 1, l)};
      const uint8_t yuy2[4] = {p.Y(2 * j, l), p.Cb(j, l), p.Y(2 * j + 1, l), p.Cr(j, l)};
      std::memcpy(line + 4 * j, order == Order::uyvy ? uyvy : yuy2, 4);
    }
  }
  return g;
}

// Slots that a geometry does not fill stay zero. Coordinates are full-size even for a half-width
// picture, where the mapping divides them down.
MacroblockPixels expected_macroblock(DvGeometryCode code, uint32_t width, uint32_t x, uint32_t y,
                                     const SampleSource& s) {
  MacroblockPixels m;
  std::memset(&m, 0, sizeof m);
  const DvGeometry g = dv_geometry_of(code);
  // 4:2:2 is left out: at this width it still reads one source pixel per block sample.
  const bool half = width == sd_half_width && g != DvGeometry::sd_422;
  auto Y = [&](int slot, uint32_t r, uint32_t c) -> uint8_t& { return m.slot(slot)[8 * r + c]; };
  auto luma_16x16 = [&](auto pixel) {
    for (int sl = 0; sl < 4; ++sl)
      for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; ++c)
          Y(sl, r, c) = pixel(c + 8 * uint32_t(sl % 2), r + 8 * uint32_t(sl / 2));
  };
  if (dv_geometry_is_hd(g) && !half) {
    if (g != DvGeometry::hd_720 && y == hd_half_row_y) {
      for (int sl = 0; sl < 4; ++sl)
        for (uint32_t r = 0; r < 8; ++r)
          for (uint32_t c = 0; c < 8; ++c) Y(sl, r, c) = s.y(x + 8 * uint32_t(sl) + c, y + r);
      for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 8; ++c) {
          const uint32_t j = x / 2 + c + (r >= 8 ? 8 : 0), l = y + r % 8;
          m.slot(hd_slot_cr)[8 * r + c] = s.pair_cr(j, l);
          m.slot(hd_slot_cb)[8 * r + c] = s.pair_cb(j, l);
        }
      return m;
    }
    luma_16x16([&](uint32_t c, uint32_t r) { return s.y(x + c, y + r); });
    for (uint32_t r = 0; r < 16; ++r)
      for (uint32_t c = 0; c < 8; ++c) {
        // Sixteen rows of eight run on into the following slot, so each chroma component takes two
        // slots.
        m.slot(hd_slot_cr)[8 * r + c] = s.pair_cr(x / 2 + c, y + r);
        m.slot(hd_slot_cb)[8 * r + c] = s.pair_cb(x / 2 + c, y + r);
      }
    return m;
  }
  uint8_t* cr = m.slot(sd_slot_cr);
  uint8_t* cb = m.slot(sd_slot_cb);
  if (g == DvGeometry::sd_422) {
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < 8; ++c) {
        Y(0, r, c) = s.y(x + c, y + r);
        Y(2, r, c) = s.y(x + 8 + c, y + r);
        // The macroblock covers 16 x 8 pixels, leaving two luma slots without picture content;
        // they hold the constant 128.
        Y(1, r, c) = Y(3, r, c) = 128;
        cr[8 * r + c] = s.pair_cr(x / 2 + c, y + r);
        cb[8 * r + c] = s.pair_cb(x / 2 + c, y + r);
      }
    return m;
  }
  if (g == DvGeometry::sd_420 && !half) {
    luma_16x16([&](uint32_t c, uint32_t r) { return s.y(x + c, y + r); });
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < 8; ++c) {
        const uint32_t l0 = y + 4 * (r / 2) + r % 2;
        cr[8 * r + c] = s.field_cr(x / 2 + c, l0);
        cb[8 * r + c] = s.field_cb(x / 2 + c, l0);
      }
    return m;
  }
  if (g == DvGeometry::sd_420) {  // half-size: source pixel (x/2 + c/2, y/2 + r/2)
    luma_16x16([&](uint32_t c, uint32_t r) { return s.y(x / 2 + c / 2, y / 2 + r / 2); });
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < 8; ++c) {
        // The source area is 8 x 8 pixels, or four pairs by eight lines: pairs are doubled across,
        // while each line is used once.
        cr[8 * r + c] = s.pair_cr(x / 4 + c / 2, y / 2 + r);
        cb[8 * r + c] = s.pair_cb(x / 4 + c / 2, y / 2 + r);
      }
    return m;
  }
  // 4:1:1
  if (x < sd_411_right_edge_x) {
    for (int sl = 0; sl < 4; ++sl)
      for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; ++c) {
          // The four luma blocks lie side by side over 32 x 8 pixels. HD codes at half width also
          // come through here.
          const uint32_t px = 8 * uint32_t(sl) + c;
          Y(sl, r, c) = half ? s.y(x / 2 + px / 2, y / 2 + r / 2) : s.y(x + px, y + r);
        }
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < 8; ++c) {
        cr[8 * r + c] = half ? s.pair_cr(x / 4 + c, y / 2 + r / 2) : s.cr_411(x / 4 + c, y + r);
        cb[8 * r + c] = half ? s.pair_cb(x / 4 + c, y / 2 + r / 2) : s.cb_411(x / 4 + c, y + r);
      }
    return m;
  }
  if (half) {
    luma_16x16([&](uint32_t c, uint32_t r) { return s.y(x / 2 + c / 2, y / 2 + r / 2); });
  } else {
    luma_16x16([&](uint32_t c, uint32_t r) { return s.y(x + c, y + r); });
  }
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 8; ++c) {
      // The right edge is 16 x 16 pixels, just four chroma samples wide. Columns 0 to 3 hold the
      // upper eight rows and columns 4 to 7 the lower eight: row 2, column 5 is sample 177 on line
      // y + 10.
      const uint32_t lower = c >= 4 ? 1 : 0, k = c % 4;
      if (half) {
        cr[8 * r + c] = s.pair_cr(x / 4 + k, y / 2 + 4 * lower + r / 2);
        cb[8 * r + c] = s.pair_cb(x / 4 + k, y / 2 + 4 * lower + r / 2);
      } else {
        cr[8 * r + c] = s.cr_411(176 + k, y + 8 * lower + r);
        cb[8 * r + c] = s.cb_411(176 + k, y + 8 * lower + r);
      }
    }
  return m;
}

// Positions come row by row. A row is listed only if its full height fits.
std::vector<Position> grid(DvGeometryCode code, uint32_t width, uint32_t height) {
  const DvGeometry g = dv_geometry_of(code);
  std::vector<Position> out;
  const bool half = width == sd_half_width && g != DvGeometry::sd_422;
  const uint32_t lines = half ? 2 * height : height;
  auto add = [&](uint32_t x_end, uint32_t x_step, uint32_t y_end, uint32_t y_step, uint32_t h) {
    for (uint32_t y = 0; y + h <= y_end; y += y_step)
      for (uint32_t x = 0; x < x_end; x += x_step) out.push_back({x, y});
  };
  if (g == DvGeometry::sd_420) {
    add(720, 16, lines, 16, 16);
  } else if (g == DvGeometry::sd_422) {
    add(720, 16, lines, 8, 8);
  } else if (g == DvGeometry::sd_411 || half) {
    // Lines beyond the last whole band of eight are dropped, so 484 lines count as 480. The right
    // edge takes two bands at a time, and an odd last band gets no edge macroblock.
    const uint32_t banded = lines / 8 * 8;
    add(704, 32, banded, 8, 8);
    for (uint32_t y = 0; y + 16 <= banded; y += 16) out.push_back({704, y});
  } else {
    const HdRaster r = hd_raster_of(g);
    const uint32_t rows = lines < r.lines ? lines : r.lines;
    add(r.raster_width, 16, rows == 1080 ? 1072 : rows, 16, 16);
    if (rows == 1080)
      for (uint32_t x = 0; x < r.raster_width; x += 32) out.push_back({x, hd_half_row_y});
  }
  return out;
}

}  // namespace dv_test
