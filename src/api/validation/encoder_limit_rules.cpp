// Records that are valid MPEG but that this encoder cannot code: 4:4:4 chroma (no input converter
// produces it), and quantiser scales outside 1..31 (they would index the quantiser tables out of
// range).
#include "api/validation/rule_groups.h"

namespace tarnenc {

namespace {

// The rate-control mode the record selects: constant quantisers for bitrate_mode 2 and 3, and for
// any mode other than CBR without an average bit rate.
bool uses_constant_quantisers(const mpeg_v_settings& s) {
  if (s.bitrate_mode == 1) return false;
  if (s.bitrate_mode == 2 || s.bitrate_mode == 3) return true;
  return s.avg_bit_rate == 0.0;
}

constexpr int32_t kMinQuantiser = 1;
constexpr int32_t kMaxQuantiser = 31;
constexpr const char* kPictureTypeNames[3] = {"I", "P", "B"};

}  // namespace

bool check_encoder_limits(RuleChecker& ck, const mpeg_v_settings& s) {
  if (s.chroma_format == 3 &&
      ck.fail(0x2000e,
              "V303:Invalid video chroma format (%d), the encoder codes 4:2:0 and 4:2:2 only",
              s.chroma_format))
    return true;
  const bool constant = uses_constant_quantisers(s);
  if (!constant && s.max_quant < 1) return false;  // no limit: 31 for every picture type
  const QuantTriple packed = unpack_quantisers(constant ? s.cqt_quant : s.max_quant);
  const int32_t q[3] = {packed.i, packed.p, packed.b};
  for (int t = 0; t < 3; ++t) {
    if (q[t] >= kMinQuantiser && q[t] <= kMaxQuantiser) continue;
    if (constant &&
        ck.fail(0x20043,
                "V304:Invalid video constant quantizer (%d) for %s pictures, range is 1 .. 31",
                q[t], kPictureTypeNames[t]))
      return true;
    if (!constant &&
        ck.fail(0x20044,
                "V305:Invalid video maximum quantizer (%d) for %s pictures, range is 1 .. 31", q[t],
                kPictureTypeNames[t]))
      return true;
  }
  return false;
}

}  // namespace tarnenc
