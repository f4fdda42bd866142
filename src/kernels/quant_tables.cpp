// Quantiser constants and the per-instance reciprocal tables.
#include <cstring>

#include "kernels/dct.h"
#include "kernels/quant.h"

namespace tarnenc {

// Every quantiser_scale of MPEG-2's linear (2 x code) and non-linear tables.
const int32_t quant_scale_values[kQuantRows] = {
    1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32,  34,
    36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 72, 80, 88, 96, 104, 112,
};

// Indexed by quantiser scale, gives a non-linear code of equal or nearby scale: 96 gives 29
// exactly, 9 gives 8 (scale 8) and 27 gives 17 (scale 28).
const int32_t quant_scale_to_code[120] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15,
    16, 16, 16, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 22, 22,
    22, 22, 23, 23, 23, 23, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 26, 26, 26, 26,
    26, 26, 26, 26, 27, 27, 27, 27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 28, 28, 29, 29, 29, 29, 29,
    29, 29, 29, 29, 29, 30, 30, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31, 0,  0,  0,  0,  0,  0,  0,
};

// From non-linear code to row in quant_scale_values: code 17 gives row 17, scale 28. Code 0 shares
// row 0 with code 1.
const int32_t quant_row_nonlinear[32] = {
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
    15, 17, 19, 21, 23, 25, 27, 29, 31, 35, 36, 37, 38, 39, 40, 41,
};

// The same for linear codes, whose scale is 2 * code: code 4 gives row 7, scale 8. Code 0 is
// treated as code 1.
const int32_t quant_row_linear[32] = {
    1,  1,  3,  5,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
};

// The 48 entries not listed are zero. The bias is added before the sign is split off, so a
// positive entry enlarges positive coefficients and shrinks negative ones.
const int16_t quant_bias[64] = {
    0, 4, 0, 0, 0, -4, -4, 4,  //
    1, 1, 1, 1, 1, 1,  1,  1,  //
};

// Finds the table row for a quantiser scale, clamping out-of-range input. A linear scale is halved
// to its code, so 9 is handled as 8.
int32_t quant_row_of(int32_t q_scale_type, int32_t quantiser) {
  if (quantiser < 0) quantiser = 0;
  if (q_scale_type == 1)
    return quant_row_nonlinear[quant_scale_to_code[quantiser > 119 ? 119 : quantiser]];
  const int32_t code = quantiser >> 1;
  return quant_row_linear[code > 31 ? 31 : code];
}

namespace {

// Drops the fraction; callers add 0.5 first to round to nearest.
int16_t truncate_to_int16(double v) {
  // Values are non-negative; the addends can only exceed the range for
  // matrices no MPEG stream carries.
  return static_cast<int16_t>(v > 32767.0 ? 32767 : static_cast<int32_t>(v));
}

// Fills one row per scale with reciprocals 16 * f / (weight * q), which the block steps apply as a
// multiply and a 16-bit shift.
void build_three(int16_t (*intra_recip)[64], int16_t (*non_intra_recip)[64],
                 int16_t (*intra_round)[64], const int16_t* intra_matrix,
                 const int16_t* non_intra_matrix) {
  for (int i = 0; i < kQuantRows; ++i) {
    const double q = quant_scale_values[i];
    // The rounding offset in 1/65536 of a level, growing with q: 16384 (a quarter level) at q = 1,
    // about 31667 (0.48) at q = 112.
    const double k_round = 32768.0 * (1.0 - 4.0 / (q + 7.0));
    for (int k = 0; k < 64; ++k) {
      const double f = dct_scale_factors[k];
      // Matrix entries are 1..255; a zero entry is taken as 1 rather than divide by 0.
      const int32_t wi = intra_matrix[k] > 0 ? intra_matrix[k] : 1;
      const int32_t wn = non_intra_matrix[k] > 0 ? non_intra_matrix[k] : 1;
      double a = f * 1048576.0 / (4.0 * wi * q) / 16384.0;
      if (a > 32767.0) a = 32767.0;
      // Integer division, so rows 40 and 41 share the threshold 20. A reciprocal set to 0 makes
      // its level 0 for any coefficient. The non-intra threshold below is the full row number.
      if (a < i / 2) a = 0.0;
      double b = f * 1048576.0 / (4.0 * wn * q) / 16384.0;
      if (b > 32767.0) b = 32767.0;
      if (b < i) b = 0.0;
      // Dividing by the reciprocal moves the offset to the coefficient side, where it is added
      // before the multiply. With k_round 16384 and a = 1000 the stored value is 17. The test
      // avoids dividing by a dropped reciprocal.
      const double c = a == 0.0 ? 0.0 : 0.5 + k_round / a;
      intra_recip[i][k] = truncate_to_int16(a + 0.5);
      non_intra_recip[i][k] = truncate_to_int16(b + 0.5);
      intra_round[i][k] = truncate_to_int16(c + 0.5);
    }
  }
}

// First row whose entries are all at most the floor limit in both tables, plus 1.
int32_t floor_of(const int16_t (*luma)[64], const int16_t (*chroma)[64]) {
  for (int i = 0; i < kQuantRows; ++i) {
    bool fits = true;
    for (int k = 0; k < 64 && fits; ++k)
      fits = luma[i][k] <= quant_floor_limit && chroma[i][k] <= quant_floor_limit;
    if (fits) return i + 1;
  }
  // The same value as when only the last row fits, so callers cannot tell the two cases apart.
  return kQuantRows;
}

}  // namespace

void build_quant_tables_from(QuantTables* t, const QuantMatrices& m, int32_t chroma_format) {
  build_three(t->intra_recip, t->non_intra_recip, t->intra_round, m.intra, m.non_intra);
  // Format 1 ignores the chroma matrices and reuses the luma tables.
  if (chroma_format == 1) {
    std::memcpy(t->chroma_intra_recip, t->intra_recip, sizeof t->intra_recip);
    std::memcpy(t->chroma_non_intra_recip, t->non_intra_recip, sizeof t->non_intra_recip);
    std::memcpy(t->chroma_intra_round, t->intra_round, sizeof t->intra_round);
  } else {
    build_three(t->chroma_intra_recip, t->chroma_non_intra_recip, t->chroma_intra_round,
                m.chroma_intra, m.chroma_non_intra);
  }
}

void find_quant_floors(const QuantTables* t, int32_t* intra_floor, int32_t* non_intra_floor) {
  *intra_floor = floor_of(t->intra_recip, t->chroma_intra_recip);
  *non_intra_floor = floor_of(t->non_intra_recip, t->chroma_non_intra_recip);
}

// Returns tables for these matrices, rebuilding only on a change. Rebuilds alternate between two
// buffers, so a pointer returned earlier survives the next rebuild but not the one after. Only the
// index is atomic, so calls on one set must not overlap.
const QuantTables* update_quant_table_set(QuantTableSet* set, const QuantMatrices& m,
                                          int32_t chroma_format) {
  int16_t wanted[4][64];
  std::memcpy(wanted[0], m.intra, sizeof wanted[0]);
  std::memcpy(wanted[1], m.non_intra, sizeof wanted[1]);
  std::memcpy(wanted[2], m.chroma_intra, sizeof wanted[2]);
  std::memcpy(wanted[3], m.chroma_non_intra, sizeof wanted[3]);
  const int32_t active = __atomic_load_n(&set->active, __ATOMIC_ACQUIRE);
  if (set->built && set->built_chroma_format == chroma_format &&
      std::memcmp(set->built_matrices, wanted, sizeof wanted) == 0)
    return &set->buffers[active];
  // The first build has no tables in use to protect and fills the active buffer itself.
  const int32_t next = set->built ? 1 - active : active;
  build_quant_tables_from(&set->buffers[next], m, chroma_format);
  std::memcpy(set->built_matrices, wanted, sizeof wanted);
  set->built_chroma_format = chroma_format;
  set->built = 1;
  // Published last with release order, so a reader that acquires the new index sees the finished
  // tables.
  __atomic_store_n(&set->active, next, __ATOMIC_RELEASE);
  return &set->buffers[next];
}

void derive_quant_limits(const int16_t* intra_matrix, const int16_t* non_intra_matrix,
                         int32_t* intra_floor, int32_t* non_intra_floor) {
  int32_t si = 0, sn = 0;
  for (int k = 0; k < 64; ++k) {
    si += intra_matrix[k];
    sn += non_intra_matrix[k];
  }
  // Rounds 1024 / sum up: 64 entries of 8 sum to 512 and give 2, entries of 16 give 1.
  const int32_t fi = si > 0 ? (si + 1023) / si : 1;
  const int32_t fn = sn > 0 ? (sn + 1023) / sn : 1;
  *intra_floor = fi < 1 ? 1 : fi;
  *non_intra_floor = fn < 1 ? 1 : fn;
}

// A positive a is squared without a limit; otherwise b / 32 is held to 1..31, so b = 200 gives 6
// and returns 36.
int32_t activity_quant_squared(int32_t a, int32_t b) {
  int32_t q = a;
  if (q <= 0) {
    q = b / 32;
    q = q < 1 ? 1 : (q > 31 ? 31 : q);
  }
  return q * q;
}

// The floors are codes, turned into a scale before comparing. It only ever raises the quantiser:
// linear floor 3 means at least 6, so 4 becomes 6 and 10 stays.
int32_t clamp_quant_to_floor_value(int32_t intra_floor, int32_t non_intra_floor,
                                   int32_t q_scale_type, int32_t macroblock_type,
                                   int32_t quantiser) {
  const int32_t f = (macroblock_type & 1) ? intra_floor : non_intra_floor;
  const int32_t code = f < 0 ? 0 : (f > 31 ? 31 : f);
  const int32_t minimum = q_scale_type == 1 ? nonlinear_quant_scale[code] : 2 * code;
  return quantiser < minimum ? minimum : quantiser;
}

}  // namespace tarnenc
