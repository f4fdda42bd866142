// Quantisation: the reciprocal tables and floors, the checks of the three
// quantiser slots (every member against the portable one for every
// quantiser), and inverse quantisers against a reference written from
// ISO/IEC 11172-2 2.4.4 and ISO/IEC 13818-2 7.4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "kernels/dct.h"
#include "kernels/quant.h"
#include "slot_checks.h"

using namespace tarnenc;
using kernels_check::members_here;
using kernels_check::Random;

namespace {

// The weights run row by row, so entry k belongs to row k / 8 and column k % 8. The tests index
// reciprocals, coefficients and weights with this same k, without a scan order in between.
const int16_t kDefaultIntra[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

// Holds the four weight matrices in the order intra, non-intra, chroma intra, chroma non-intra.
// The builders receive pointers to them through view(), so a test can edit m before it builds.
struct Matrices {
  int16_t m[4][64];
  explicit Matrices(const int16_t* intra = kDefaultIntra, int flat = 16) {
    for (int k = 0; k < 64; ++k) {
      // Chroma starts as a copy of luma. A test that needs different chroma weights overwrites
      // m[2] and m[3] afterwards.
      m[0][k] = m[2][k] = intra[k];
      m[1][k] = m[3][k] = static_cast<int16_t>(flat);
    }
  }
  // The view borrows pointers into this object, so the object must outlive each use of the view. A
  // temporary is enough for tables_for, which builds before it returns.
  QuantMatrices view() const { return {m[0], m[1], m[2], m[3]}; }
};

// chroma_format uses the MPEG-2 codes: 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4. The caller owns the
// result, and separate calls share no storage.
std::unique_ptr<QuantTables> tables_for(const Matrices& m, int32_t chroma_format = 1) {
  auto t = std::make_unique<QuantTables>();
  build_quant_tables_from(t.get(), m.view(), chroma_format);
  return t;
}

// Every quantiser_scale a stream can carry: (q_scale_type, value).
std::vector<std::pair<int32_t, int32_t>> all_quantisers() {
  // Code 0 is forbidden in both scales, so each contributes 31 pairs. The linear values are 2 to
  // 62. Some values occur in both scales, and the type stays with the value because quant_row_of
  // needs both.
  std::vector<std::pair<int32_t, int32_t>> qs;
  for (int code = 1; code <= 31; ++code) qs.push_back({0, 2 * code});
  for (int code = 1; code <= 31; ++code) qs.push_back({1, nonlinear_quant_scale[code]});
  return qs;
}

TEST(QuantTables, DefaultMatrices) {
  const Matrices m;
  const auto t = tables_for(m);
  // Row 0 holds 16 f / w rounded, with f the DCT scale of the position. At k = 0 f is 4096, which
  // gives 8192 for weight 8 and 4096 for weight 16; at k = 2, 16 x 3135 / 19 gives 2640.
  const int16_t intra_recip[] = {8192, 2728, 2640, 2341}, intra_round[] = {3, 7, 7, 8};
  const int16_t non_intra_recip[] = {4096, 2728, 3135, 3218};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(t->intra_recip[0][k], intra_recip[k]) << k;
    EXPECT_EQ(t->intra_round[0][k], intra_round[k]) << k;
    EXPECT_EQ(t->non_intra_recip[0][k], non_intra_recip[k]) << k;
  }
  int32_t fi = 0, fn = 0;
  find_quant_floors(t.get(), &fi, &fn);
  EXPECT_EQ(fi, 1);
  EXPECT_EQ(fn, 1);
  // q = 112 (row 41), flat matrix: 16 x 4096 / (16 x 112) = 36.6 is below 41.
  EXPECT_EQ(t->non_intra_recip[41][0], 0);
}

// With every matrix entry 1 the floors are 12, but row 0 is not 32767
// throughout: 16 f reaches the cap only where f >= 2048 (the DCT scale of
// (1, 1) gives 16 x 1817.22 = 29076). The formula is what is built.
TEST(QuantTables, AllOnesMatrixFollowsTheFormula) {
  int16_t ones[64];
  std::fill(ones, ones + 64, 1);
  const Matrices m(ones, 1);
  const auto t = tables_for(m);
  // At k = 0 the formula gives 16 x 4096 = 65536, which an int16 reciprocal cannot hold, so the
  // entry is capped at 32767.
  EXPECT_EQ(t->intra_recip[0][0], 32767);
  EXPECT_EQ(t->non_intra_recip[0][0], 32767);
  EXPECT_EQ(t->intra_recip[0][9], 29076);
  EXPECT_EQ(t->non_intra_recip[0][9], 29076);
  for (int k = 0; k < 64; ++k) {
    // Adding 0.5 before the truncating cast rounds to nearest, and the cap comes after the
    // rounding. Doing the cast to 32 bits first keeps 65536 intact for the comparison.
    const int32_t expected = std::min(32767, static_cast<int32_t>(16 * dct_scale_factors[k] + 0.5));
    EXPECT_EQ(t->intra_recip[0][k], expected) << k;
  }
  int32_t fi = 0, fn = 0;
  find_quant_floors(t.get(), &fi, &fn);
  EXPECT_EQ(fi, 12);
  EXPECT_EQ(fn, 12);
}

// The chroma matrices are made different from luma first; otherwise equal tables would prove
// nothing. 4:2:0 must ignore them and use the luma weights, while 4:2:2 must pick them up.
TEST(QuantTables, ChromaTablesFollowTheChromaFormat) {
  Matrices m;
  for (int k = 0; k < 64; ++k) {
    m.m[2][k] = static_cast<int16_t>(40 + k);
    m.m[3][k] = 24;
  }
  const auto t420 = tables_for(m, 1);
  EXPECT_EQ(0, std::memcmp(t420->chroma_intra_recip, t420->intra_recip, sizeof t420->intra_recip));
  EXPECT_EQ(0, std::memcmp(t420->chroma_non_intra_recip, t420->non_intra_recip,
                           sizeof t420->non_intra_recip));
  EXPECT_EQ(0, std::memcmp(t420->chroma_intra_round, t420->intra_round, sizeof t420->intra_round));
  const auto t422 = tables_for(m, 2);
  EXPECT_NE(0, std::memcmp(t422->chroma_intra_recip, t422->intra_recip, sizeof t422->intra_recip));
  // 65536 / 24 is 2730.67, so the rounded entry is 2731, whereas the luma weight of 16 would give
  // 4096.
  EXPECT_EQ(t422->chroma_non_intra_recip[0][0], static_cast<int16_t>(16 * 4096.0 / 24 + 0.5));
}

// quant_row_of turns a scale type and value into a table row, and quant_scale_values turns the row
// back into the value. Each value must survive that round trip, or a block would be quantised with
// the reciprocals of another scale.
TEST(QuantTables, RowsOfQuantiserScales) {
  EXPECT_EQ(quant_scale_values[quant_row_of(1, 48)], 48);  // non-linear code 22
  EXPECT_EQ(quant_scale_values[quant_row_of(1, 52)], 52);  // code 23
  for (int code = 1; code <= 31; ++code) {
    EXPECT_EQ(quant_scale_values[quant_row_of(0, 2 * code)], 2 * code);
    EXPECT_EQ(quant_scale_values[quant_row_of(1, nonlinear_quant_scale[code])],
              nonlinear_quant_scale[code]);
    // This goes from code to value to code and compares the values at the end, which is what the
    // stream's reader would reconstruct.
    EXPECT_EQ(nonlinear_quant_scale[quant_scale_to_code[nonlinear_quant_scale[code]]],
              nonlinear_quant_scale[code]);
  }
  // Values above 112, the largest scale, have no row of their own and must map to row 0.
  for (int q = 113; q < 120; ++q) EXPECT_EQ(quant_row_of(1, q), 0);
}

// Two instances with different matrices keep their own tables; a rebuild from
// unchanged matrices writes nothing, a change goes to the other buffer.
TEST(QuantTables, InstancesDoNotDisturbEachOther) {
  auto a = std::make_unique<QuantTableSet>();
  auto b = std::make_unique<QuantTableSet>();
  // Both sets start from the same zero bytes. The comparisons below cover whole structures, so
  // bytes that a build leaves alone have to agree as well.
  std::memset(a.get(), 0, sizeof *a);
  std::memset(b.get(), 0, sizeof *b);
  const Matrices defaults;
  int16_t ones[64];
  std::fill(ones, ones + 64, 1);
  const Matrices flat(ones, 1);
  const QuantTables* ta = update_quant_table_set(a.get(), defaults.view(), 1);
  // The snapshot is a copy by value. Comparing ta with itself later could not show that another
  // update had written into the buffer.
  const auto snapshot = std::make_unique<QuantTables>(*ta);
  update_quant_table_set(b.get(), flat.view(), 1);
  EXPECT_EQ(0, std::memcmp(ta, snapshot.get(), sizeof *ta));
  EXPECT_EQ(quant_tables_in_use(a.get()), ta);

  EXPECT_EQ(update_quant_table_set(a.get(), defaults.view(), 1), ta);  // unchanged: same buffer
  const QuantTables* changed = update_quant_table_set(a.get(), flat.view(), 1);
  // The rebuild must return a different address, so that a holder of ta can go on reading the old
  // tables while the new ones are in use.
  EXPECT_NE(changed, ta);
  EXPECT_EQ(0, std::memcmp(ta, snapshot.get(), sizeof *ta));  // the previous buffer stays intact
  // Set a has now been given the matrices of set b, so their tables must match byte for byte,
  // although a reached them through a rebuild.
  EXPECT_EQ(0, std::memcmp(changed, quant_tables_in_use(b.get()), sizeof *changed));
}

// mpeg2 serves as a flag and also picks the standard's member of a kernel slot in members_here;
// name only appears in failure messages.
struct Standard {
  const char* name;
  int32_t mpeg2;
};
const Standard kStandards[] = {{"mpeg1", 0}, {"mpeg2", 1}};

// Runs one member over a copy of `blocks` and returns the resulting bytes and bits.
struct QuantRun {
  // The blocks follow one another, 64 coefficients each, so coefficient k of block b is out[64 * b
  // + k].
  std::vector<int16_t> out;
  uint32_t bits;
  // Carries the number of bytes the prefetch cursor advanced, stored in pointer form. It must not
  // be dereferenced.
  const void* const* cursor;
};
QuantRun run_quantiser(QuantizeBlocksFn f, const QuantTables* t, const std::vector<int16_t>& blocks,
                       int nblocks, int32_t q_scale_type, int32_t dc_precision, int32_t type,
                       int32_t quantiser) {
  kernels_check::GuardedBlocks g(nblocks);
  // Twelve is the block count of a 4:4:4 macroblock and the upper limit for nblocks; the hint list
  // has the same size.
  int16_t* ptrs[12];
  for (int b = 0; b < nblocks; ++b) {
    ptrs[b] = g.block(b);
    std::memcpy(ptrs[b], blocks.data() + 64 * b, 128);
  }
  // Each hint points at the same small readable array, so a member may touch any entry it takes
  // from the list.
  static const char hints[16] = {};
  const void* list[12];
  for (auto& p : list) p = hints;
  QuantizerState w{t, nblocks, q_scale_type, dc_precision, list};
  QuantRun r;
  r.bits = f(&w, ptrs, type, quantiser);
  r.cursor = w.prefetch_cursor;
  for (int b = 0; b < nblocks; ++b) r.out.insert(r.out.end(), ptrs[b], ptrs[b] + 64);
  // A fatal ASSERT is allowed only in functions returning void, so a damaged guard is reported
  // here and the run still returns its result.
  EXPECT_TRUE(g.guards_intact());
  // The list lives on this call's stack, so its address may differ between runs. Subtracting it
  // leaves a distance that can be compared: 6 blocks at one pointer each give 48 bytes where
  // pointers have 8 bytes.
  r.cursor = reinterpret_cast<const void* const*>(reinterpret_cast<uintptr_t>(w.prefetch_cursor) -
                                                  reinterpret_cast<uintptr_t>(list));
  return r;
}

// Returns 14 sets: six of real DCT output, six constant, one alternating between the int16
// extremes and one random over the full range. push_back copies v, so the buffer can be reused for
// the next set.
std::vector<std::vector<int16_t>> coefficient_sets(Random& rng, int nblocks) {
  std::vector<std::vector<int16_t>> sets;
  std::vector<int16_t> v(64 * nblocks);
  for (int n = 0; n < 6; ++n) {
    for (int b = 0; b < nblocks; ++b) {
      // Even rounds imitate intra pixels from 0 to 255, odd rounds prediction differences from
      // -255 to 255.
      rng.fill(v.data() + 64 * b, 64, n & 1 ? -255 : 0, 255);
      fdct_8x8_c(v.data() + 64 * b);
    }
    sets.push_back(v);
  }
  // Besides zero and the int16 extremes, the constants include the level limits 255 and 2047, so
  // limiting and sign handling are met in every coefficient position.
  for (int fill : {0, 32767, -32768, 2047, -2048, 255}) {
    std::fill(v.begin(), v.end(), static_cast<int16_t>(fill));
    sets.push_back(v);
  }
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i & 1 ? 32767 : -32768);
  sets.push_back(v);
  rng.fill(v.data(), v.size(), -32768, 32767);
  sets.push_back(v);
  return sets;
}

// The forward quantiser of one standard (the portable member says which).
void check_quantize(QuantizeBlocksFn portable, QuantizeBlocksFn tested, Random& rng) {
  const bool mpeg2 = portable == quantize_blocks_mpeg2_c;
  int16_t odd[64];
  // The weights stay within 1 to 255, and no two of the 64 are equal because 37 shares no factor
  // with 255. A member that reads a reciprocal from the wrong position therefore meets a different
  // weight.
  for (int k = 0; k < 64; ++k) odd[k] = static_cast<int16_t>(1 + (k * 37) % 255);
  const Matrices defaults, custom(odd, 1);
  for (const Matrices* m : {&defaults, &custom})
    for (int32_t chroma_format : {1, 2, 3}) {
      const auto t = tables_for(*m, chroma_format);
      // Four luma blocks plus two, four or eight chroma blocks.
      const int nblocks = chroma_format == 1 ? 6 : chroma_format == 2 ? 8 : 12;
      for (const auto& coefficients : coefficient_sets(rng, nblocks))
        for (const auto& [type_q, quantiser] : all_quantisers())
          for (int32_t mb_type : {1, 0}) {
            // MPEG-1 has no DC precision, so it gets 0. For MPEG-2 the precision follows the
            // quantiser: the linear values are even and reach only 0 and 2, while non-linear
            // values such as 1 and 3 supply the odd precisions.
            const int32_t p = mpeg2 ? (quantiser % 4) : 0;
            const QuantRun c = run_quantiser(portable, t.get(), coefficients, nblocks, type_q, p,
                                             mb_type, quantiser);
            const QuantRun x = run_quantiser(tested, t.get(), coefficients, nblocks, type_q, p,
                                             mb_type, quantiser);
            ASSERT_EQ(c.out, x.out)
                << "q " << quantiser << " type " << mb_type << " blocks " << nblocks;
            ASSERT_EQ(c.bits, x.bits) << "q " << quantiser;
            EXPECT_EQ(c.cursor, x.cursor);
            // Comparing the two members is not enough, since both could advance by a wrong amount.
            // Each must take exactly one hint per block.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(x.cursor), nblocks * sizeof(void*));
          }
    }
}

TEST(Quantize, LevelLimitsAndDc) {
  int16_t ones[64];
  std::fill(ones, ones + 64, 1);
  const auto t = tables_for(Matrices(ones, 1));  // every unlimited level is far above 2047
  std::vector<int16_t> big(64 * 6, 30000), neg(64 * 6, -30000);
  for (const Standard& member : kStandards)
    for (QuantizeBlocksFn f : members_here(&PixelKernelTable::quantize_blocks, member.mpeg2)) {
      const int32_t limit = member.mpeg2 ? 2047 : 255;
      // Intra at the smallest quantiser: AC levels at the limit, DC by its own shift.
      QuantRun r = run_quantiser(f, t.get(), big, 6, 0, 0, 1, 2);
      // An intra run reports no coded bits even though its blocks are full of levels.
      EXPECT_EQ(r.bits, 0u);
      // At precision 0 the shift is 7, so 30064 >> 7 gives 234. The DC ignores the quantiser and
      // the AC level limit.
      EXPECT_EQ(r.out[0], (30000 + 64) >> 7);
      for (int k = 1; k < 64; ++k) EXPECT_EQ(r.out[k], limit) << member.name << " " << k;
      r = run_quantiser(f, t.get(), neg, 6, 0, 0, 1, 2);
      for (int k = 1; k < 64; ++k) EXPECT_EQ(r.out[k], -limit) << member.name << " " << k;
      // Non-intra: every level limited to what the escape code carries.
      r = run_quantiser(f, t.get(), big, 6, 0, 0, 0, 2);
      // All six blocks have levels, so the six low bits are set.
      EXPECT_EQ(r.bits, 0x3Fu);
      // The loop starts at 0 because a non-intra DC is quantised and limited like the other
      // coefficients.
      for (int k = 0; k < 64 * 6; ++k) EXPECT_EQ(r.out[k], limit) << member.name << " " << k;
      r = run_quantiser(f, t.get(), neg, 6, 0, 0, 0, 2);
      for (int k = 0; k < 64 * 6; ++k) EXPECT_EQ(r.out[k], -limit) << member.name << " " << k;
    }
  // The reconstruction starts from the limited level: MPEG-1 level 255 of a flat 16
  // matrix at quantiser_scale 2 gives (2 x 255 + 1) x 32 / 32 = 511.
  const auto flat = tables_for(Matrices());
  for (QuantizeBlocksFn q : members_here(&PixelKernelTable::quantize_blocks, 0))
    for (DequantizeNonIntraFn d : members_here(&PixelKernelTable::dequantize_non_intra, 0)) {
      QuantRun r = run_quantiser(q, flat.get(), big, 6, 0, 0, 0, 2);
      // Without the limit the level would be about 937: 30000 stands for a true coefficient of
      // 1875 and the step is 2. The inverse check below depends on 255 going in.
      ASSERT_EQ(r.out[0], 255);
      int16_t* p = r.out.data();
      int16_t w[64];
      std::fill(w, w + 64, 16);
      // The inverse quantiser works in place through p, so its result appears in r.out.
      d(&p, 1, w, 2);
      EXPECT_EQ(r.out[0], 511);
    }
  // DC for each intra_dc_precision: (c0 + half) >> (7 - p).
  std::vector<int16_t> dc(64 * 6, 0);
  dc[0] = 1000;
  dc[64] = -1000;
  for (int p = 0; p < 4; ++p) {
    const QuantRun r = run_quantiser(quantize_blocks_mpeg2_c, t.get(), dc, 6, 0, p, 1, 8);
    // Half the divisor is added before the shift. For 1000, p = 0 gives 1064 >> 7 = 8 and p = 3
    // gives 1008 >> 4 = 63.
    EXPECT_EQ(r.out[0], (1000 + ((1 << (7 - p)) >> 1)) >> (7 - p));
    // The arithmetic shift rounds down for negative values too: at p = 0, -936 / 128 is -7.3 and
    // becomes -8, where a division would give -7.
    EXPECT_EQ(r.out[64], (-1000 + ((1 << (7 - p)) >> 1)) >> (7 - p));
  }
}

TEST(Quantize, CodedBitsFirstBlockMostSignificant) {
  const auto t = tables_for(Matrices());
  for (QuantizeBlocksFn f : members_here(&PixelKernelTable::quantize_blocks))
    for (int nblocks : {6, 8, 12})
      for (int b = 0; b < nblocks; ++b) {
        std::vector<int16_t> v(64 * nblocks, 0);
        // A single large coefficient away from the DC makes block b the only coded one, so the
        // mask must have exactly one bit.
        v[64 * b + 5] = 3000;
        const QuantRun r = run_quantiser(f, t.get(), v, nblocks, 0, 0, 0, 4);
        // With 6 blocks, block 0 gives 32 and block 5 gives 1. The position depends on nblocks, so
        // the last block is in bit 0 for every chroma format.
        EXPECT_EQ(r.bits, 1u << (nblocks - 1 - b));
      }
  // An all-zero non-intra block: not coded; MPEG-2 reconstruction sets bit 0 of coefficient 63.
  std::vector<int16_t> zero(64 * 6, 0);
  const QuantRun r = run_quantiser(quantize_blocks_mpeg2_c, t.get(), zero, 6, 0, 0, 0, 10);
  EXPECT_EQ(r.bits, 0u);
  int16_t block[64] = {};
  int16_t* ptr = block;
  int16_t flat[64];
  std::fill(flat, flat + 64, 16);
  dequantize_non_intra_mpeg2_c(&ptr, 1, flat, 10);
  EXPECT_EQ(block[63], 1);
  for (int k = 0; k < 63; ++k) EXPECT_EQ(block[k], 0);
}

// Forward and inverse quantisation together approximate the true coefficient:
// checks that the DCT's scale is folded correctly into every table row.
TEST(Quantize, ReconstructionStaysWithinOneStep) {
  Random rng(kernels_check::test_seed("Quantize.ReconstructionStaysWithinOneStep"));
  const Matrices m;
  const auto t = tables_for(m);
  for (const auto& [type_q, quantiser] : all_quantisers())
    for (int intra : {1, 0}) {
      for (int n = 0; n < 20; ++n) {
        std::vector<int16_t> pixels(64 * 6);
        rng.fill(pixels.data(), pixels.size(), intra ? 0 : -60, intra ? 255 : 60);
        // c keeps the unquantised DCT output as the reference, because run_quantiser works on its
        // own copy.
        std::vector<int16_t> c = pixels;
        for (int b = 0; b < 6; ++b) fdct_8x8_c(c.data() + 64 * b);
        const QuantRun r =
            run_quantiser(quantize_blocks_mpeg2_c, t.get(), c, 6, type_q, 0, intra, quantiser);
        std::vector<int16_t> rec = r.out;
        int16_t* ptrs[6];
        for (int b = 0; b < 6; ++b) ptrs[b] = rec.data() + 64 * b;
        if (intra)
          dequantize_intra_mpeg2_c(ptrs, 6, 0, m.m[0], quantiser);
        else
          dequantize_non_intra_mpeg2_c(ptrs, 6, m.m[1], quantiser);
        // Coefficients 0 and 63 are left out: an intra DC has its own step, and mismatch control
        // may change the last coefficient by one.
        for (int b = 0; b < 6; ++b) {
          // MPEG reconstructs the orthonormal coefficients.
          for (int k = 1; k < 63; ++k) {
            // The transform leaves its scale in the output, and this removes it. With a factor of
            // 4096 a raw 1600 stands for 100.
            const double f = c[64 * b + k] * dct_scale_factors[k] / 65536.0;
            // One level is worth this much after reconstruction: weight 16 at quantiser 8 gives 8.
            const double step = (intra ? m.m[0][k] : m.m[1][k]) * quantiser / 16.0;
            const int32_t row = quant_row_of(type_q, quantiser);
            // Reciprocals below the row-index bound quantise to 0 by design.
            if ((intra ? t->intra_recip : t->non_intra_recip)[row][k] == 0) continue;
            // The 2.0 on top of the step leaves room for integer rounding in the DCT and the
            // inverse quantiser, which matters most where the step is small.
            ASSERT_LE(std::fabs(rec[64 * b + k] - f), step + 2.0)
                << "q " << quantiser << " intra " << intra << " k " << k;
          }
        }
      }
    }
}

// Inverse quantisation written from the standards, one coefficient at a time.
int32_t iso_sign(int32_t v) { return (v > 0) - (v < 0); }

// Replaces the 64 levels at c by coefficients. Results stay in 32 bits until the end, so
// saturation and the parity sum see the full values. p matters only for the intra DC, which is
// neither weighted nor saturated.
void reference_dequantize(int16_t* c, bool intra, bool mpeg2, int32_t p, const int16_t* w,
                          int32_t quantiser) {
  int32_t out[64];
  for (int k = 0; k < 64; ++k) {
    const int32_t qf = c[k];
    int32_t v;
    if (intra && k == 0) {
      v = qf * (8 >> p);  // intra_dc_mult (MPEG-1: always 8)
    } else if (!mpeg2) {
      // ISO/IEC 11172-2 2.4.4.1/2 with quantizer_scale = quantiser / 2.
      const int32_t scale = quantiser / 2;
      v = intra ? (2 * qf * scale * w[k]) / 16 : ((2 * qf + iso_sign(qf)) * scale * w[k]) / 16;
      // MPEG-1 moves an even result one step toward zero, so 36 becomes 35 and -36 becomes -35;
      // zero has no sign and stays. This has to happen before saturation.
      if ((v & 1) == 0) v -= iso_sign(v);
      if (qf == 0) v = 0;
    } else {
      // ISO/IEC 13818-2 7.4.2.3
      const int32_t kk = intra ? 0 : iso_sign(qf);
      // The division truncates toward zero, as the standard's does. A non-intra level 3 with
      // weight 16 and quantiser 10 gives 7 x 160 / 32 = 35.
      v = ((2 * qf + kk) * w[k] * quantiser) / 32;
    }
    if (!(intra && k == 0)) v = std::max(-2048, std::min(2047, v));  // 7.4.3
    out[k] = v;
  }
  if (mpeg2) {  // 7.4.4 mismatch control
    // The sum is taken over saturated values and includes the DC; summing earlier could give
    // another parity.
    int32_t sum = 0;
    for (int k = 0; k < 64; ++k) sum += out[k];
    // Only the lowest bit of the last coefficient flips: 2047 becomes 2046 and -2048 becomes
    // -2047, so the result cannot leave the saturated range.
    if ((sum & 1) == 0) out[63] += (out[63] & 1) ? -1 : 1;
  }
  for (int k = 0; k < 64; ++k) c[k] = static_cast<int16_t>(out[k]);
}

// One call of an inverse quantiser: four blocks of levels, intra_dc_precision,
// the matrix and the quantiser.
struct DequantCase {
  int16_t blocks[4][64];
  int32_t p;
  // Borrowed, not copied. The generators below point it at static arrays.
  const int16_t* w;
  int32_t quantiser;
};

// Levels the quantiser produces (small, middle, at the limit and filled with
// it) for every quantiser of the standard, with two matrices.
void for_coded_levels(bool intra, bool mpeg2, Random& rng,
                      const std::function<void(const DequantCase&)>& body) {
  static int16_t odd[64];
  for (int k = 0; k < 64; ++k) odd[k] = static_cast<int16_t>(1 + (k * 53) % 255);
  for (const int16_t* w : {kDefaultIntra, static_cast<const int16_t*>(odd)})
    for (const auto& [type_q, quantiser] : all_quantisers()) {
      if (!mpeg2 && type_q == 1) continue;  // MPEG-1 has only the linear scale
      const int32_t limit = mpeg2 ? 2047 : 255;
      // Cases 0 to 3 use levels up to 3, cases 4 to 7 up to 40, and the rest up to the limit.
      // Cases 10 and 11 are then filled with the limit, and 12 and 13 are made sparse, which is
      // why the random fill comes first.
      for (int n = 0; n < 14; ++n) {
        DequantCase c;
        c.p = mpeg2 ? n % 4 : 0;
        c.w = w;
        c.quantiser = quantiser;
        for (auto& b : c.blocks) {
          const int32_t range = n < 4 ? 3 : (n < 8 ? 40 : limit);
          rng.fill(b, 64, -range, range);
          if (n == 11) std::fill(b, b + 64, static_cast<int16_t>(limit));
          if (n == 10) std::fill(b, b + 64, static_cast<int16_t>(-limit));
          if (n >= 12) {
            // As the coder leaves most blocks: a few levels, whole rows of
            // coefficients zero (the last two rows always, where n is 12).
            std::fill(b, b + 64, int16_t{0});
            // Six rows restrict the positions to 0 to 47. Positions may repeat and a drawn level
            // may be 0, so a block has at most three levels.
            const int rows = n == 12 ? 6 : 8;
            for (int k = 0; k < 3; ++k)
              b[rng.uniform(0, 8 * rows - 1)] = static_cast<int16_t>(rng.uniform(-range, range));
          }
          // An intra DC is not negative and has 8 + p bits: up to 255 at p = 0 and 2047 at p = 3.
          // Multiplied by 8 >> p it stays at or below 2047. It is set last so that the fills above
          // cannot overwrite it.
          if (intra) b[0] = static_cast<int16_t>(rng.uniform(0, (256 << c.p) - 1));
        }
        body(c);
      }
    }
}

// Beyond the levels the quantiser produces: any int16 level, any matrix and
// quantiser (the members keep 32-bit products).
void for_any_levels(Random& rng, const std::function<void(const DequantCase&)>& body) {
  static int16_t w[400][64];
  for (int n = 0; n < 400; ++n) {
    DequantCase c;
    rng.fill(w[n], 64, 1, 255);
    rng.fill(&c.blocks[0][0], 4 * 64, -32768, 32767);
    // Every fifth case holds one extreme throughout: n = 0 gives -32768 and n = 5 gives 32767.
    if (n % 5 == 0)
      std::fill(&c.blocks[0][0], &c.blocks[0][0] + 4 * 64,
                static_cast<int16_t>(n & 1 ? 32767 : -32768));
    c.w = w[n];
    // The range includes values that neither scale contains, such as 9. At the top, 65537 x 255 x
    // 112 is 1,871,736,720, which still fits in a signed 32-bit product.
    c.quantiser = rng.uniform(1, 112);
    c.p = rng.uniform(0, 3);
    body(c);
  }
}

// An inverse quantiser of either slot, called alike.
using Dequantizer = std::function<void(int16_t* const* blocks, const DequantCase& c)>;
Dequantizer intra_call(DequantizeIntraFn f) {
  return [f](int16_t* const* blocks, const DequantCase& c) { f(blocks, 4, c.p, c.w, c.quantiser); };
}
Dequantizer non_intra_call(DequantizeNonIntraFn f) {
  // The non-intra slot takes no precision, so c.p is dropped here.
  return [f](int16_t* const* blocks, const DequantCase& c) { f(blocks, 4, c.w, c.quantiser); };
}

// The levels of `c` dequantised by `f` in guarded blocks (aligned or not).
std::vector<int16_t> dequantized(const Dequantizer& f, const DequantCase& c, bool misalign) {
  kernels_check::GuardedBlocks g(4, misalign);
  int16_t* blocks[4];
  for (int b = 0; b < 4; ++b) {
    blocks[b] = g.block(b);
    std::memcpy(blocks[b], c.blocks[b], 128);
  }
  f(blocks, c);
  EXPECT_TRUE(g.guards_intact());
  std::vector<int16_t> out;
  for (int b = 0; b < 4; ++b) out.insert(out.end(), blocks[b], blocks[b] + 64);
  return out;
}

// The portable member runs on aligned blocks and the tested one alternates between aligned and
// misaligned ones, so both load paths are covered. n counts on across the two generators.
void check_dequantizer(const Dequantizer& portable, const Dequantizer& tested, bool intra,
                       bool mpeg2, Random& rng) {
  int n = 0;
  auto compare = [&](const DequantCase& c) {
    // A failed ASSERT leaves only this lambda, so the generator goes on to its next case. n has
    // already been incremented when the message prints it, so cases count from 1.
    ASSERT_EQ(dequantized(portable, c, false), dequantized(tested, c, (n++ & 1) != 0))
        << "q " << c.quantiser << " precision " << c.p << " case " << n;
  };
  for_coded_levels(intra, mpeg2, rng, compare);
  for_any_levels(rng, compare);
}

TEST(Dequantize, MatchesTheStandardsForEveryQuantiser) {
  Random rng(kernels_check::test_seed("Dequantize.MatchesTheStandardsForEveryQuantiser"));
  for (bool intra : {true, false})
    for (const Standard& standard : kStandards) {
      std::vector<Dequantizer> members;
      if (intra)
        for (DequantizeIntraFn f :
             members_here(&PixelKernelTable::dequantize_intra, standard.mpeg2))
          members.push_back(intra_call(f));
      else
        for (DequantizeNonIntraFn f :
             members_here(&PixelKernelTable::dequantize_non_intra, standard.mpeg2))
          members.push_back(non_intra_call(f));
      // The reference runs once per case, and each member available here must equal it. Only coded
      // levels are used, since the reference does not saturate an intra DC.
      for_coded_levels(intra, standard.mpeg2, rng, [&](const DequantCase& c) {
        std::vector<int16_t> ref(&c.blocks[0][0], &c.blocks[0][0] + 4 * 64);
        for (int b = 0; b < 4; ++b)
          reference_dequantize(ref.data() + 64 * b, intra, standard.mpeg2, c.p, c.w, c.quantiser);
        for (const Dequantizer& f : members)
          ASSERT_EQ(ref, dequantized(f, c, false))
              << "intra " << intra << " " << standard.name << " q " << c.quantiser;
      });
    }
}

// -43 x 268 / 32 is -360.1. Truncation gives -360, which is even and moves to -359. Rounding down
// with a shift would give -361, already odd, so this level tells the two apart.
TEST(Dequantize, Mpeg1NonIntraOddTowardZero) {
  int16_t w[64];
  std::fill(w, w + 64, 134);
  for (DequantizeNonIntraFn f : members_here(&PixelKernelTable::dequantize_non_intra, 0)) {
    int16_t b[64] = {};
    b[7] = -21;
    int16_t* p = b;
    f(&p, 1, w, 2);  // W x q = 268
    EXPECT_EQ(b[7], -359);
  }
}

// Both scans over blocks with a level at one position only (every raster
// position, levels of every magnitude class), then random blocks from nearly
// empty to full.
void check_scan_nonzero(ScanNonzeroFn portable, ScanNonzeroFn tested, Random& rng) {
  // 1 and 255 have an empty high byte, -2048 and -32768 an empty low byte. A scan that looked at
  // only one byte of each coefficient would miss some of them.
  static const int16_t kLevels[] = {1, -1, 255, -2048, 32767, -32768};
  // Once a comparison fails, the loops over positions and random blocks stop, which keeps one
  // broken member from printing thousands of failures.
  bool ok = true;
  for (int alternate : {0, 1}) {
    for (int r = 0; r < 64 && ok; ++r)
      for (int16_t level : kLevels) {
        int16_t b[64] = {};
        b[r] = level;
        EXPECT_EQ(portable(b, alternate), tested(b, alternate))
            << "alternate " << alternate << ", level " << level << " at " << r;
        ok = ok && portable(b, alternate) == tested(b, alternate);
      }
    for (int n = 0; n < 4000 && ok; ++n) {
      int16_t b[64];
      // Each coefficient is drawn with probability density / 64: 0 leaves the block empty, and 64
      // draws a random value for every position.
      const int density = rng.uniform(0, 64);
      for (int16_t& c : b)
        c = rng.uniform(0, 63) < density ? static_cast<int16_t>(rng.uniform(-32768, 32767)) : 0;
      EXPECT_EQ(portable(b, alternate), tested(b, alternate)) << "alternate " << alternate;
      ok = portable(b, alternate) == tested(b, alternate);
    }
  }
}

}  // namespace

// Each entry ties a slot's name and table member to the check that compares a tested member with
// the portable one.
std::vector<PixelSlotCheck> quant_slot_checks() {
  return {
      kernels_check::slot_check<PixelKernelTable, ScanNonzeroFn>(
          "scan_nonzero", &PixelKernelTable::scan_nonzero, check_scan_nonzero),
      kernels_check::slot_check<PixelKernelTable, QuantizeBlocksFn>(
          "quantize_blocks", &PixelKernelTable::quantize_blocks, check_quantize),
      kernels_check::slot_check<PixelKernelTable, DequantizeIntraFn>(
          "dequantize_intra", &PixelKernelTable::dequantize_intra,
          [](DequantizeIntraFn portable, DequantizeIntraFn tested, Random& rng) {
            // The check is not told the standard, so it is read from the portable function's
            // address. Any function other than the MPEG-2 one selects the MPEG-1 levels.
            check_dequantizer(intra_call(portable), intra_call(tested), true,
                              portable == dequantize_intra_mpeg2_c, rng);
          }),
      kernels_check::slot_check<PixelKernelTable, DequantizeNonIntraFn>(
          "dequantize_non_intra", &PixelKernelTable::dequantize_non_intra,
          [](DequantizeNonIntraFn portable, DequantizeNonIntraFn tested, Random& rng) {
            check_dequantizer(non_intra_call(portable), non_intra_call(tested), false,
                              portable == dequantize_non_intra_mpeg2_c, rng);
          }),
  };
}
