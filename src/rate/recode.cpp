// The rule that codes a picture again: a picture larger than the buffer
// fullness is coded once more with every quantiser raised one step; when
// none can rise, an I picture is kept as it is and any other is written as a
// skipped picture.
#include "common/coding_tables.h"
#include "common/context.h"
#include "common/mb_info.h"
#include "common/picture_type.h"
#include "kernels/quant.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

bool raise_quantisers(::EncoderContext* ctx) {
  const int32_t qst = ctx->picture.q_scale_type;
  const int32_t ceiling = qst ? 112 : 62;
  // Target bits per macroblock; a picture without a target raises by one code.
  const double t = ctx->rate->target_per_mb >= 1.0 ? ctx->rate->target_per_mb : 1.0;
  bool rose = false;
  for (int32_t i = 0; i < ctx->geometry.mb_count; ++i) {
    int32_t q = ctx->sav_mb[i].mquant;
    if (q < ceiling) {
      int32_t step = 4;
      if (qst) {
        int32_t c = quant_scale_to_code[q < 0 ? 0 : q];
        double codes = (ctx->mb[i].bits + t - 1) / t;
        int32_t c2 = c + (codes > 31 ? 31 : static_cast<int32_t>(codes));
        if (c2 > 31) c2 = 31;
        step = nonlinear_quant_scale[c2] - nonlinear_quant_scale[c];
      }
      if (step > 0) {
        q += step;
        if (qst)
          q = q >= 112 ? 112 : q < 1 ? 1 : q;
        else
          q = q >= 62 ? 62 : q < 2 ? 2 : q;
        // non-linear: the scale of the value's code; linear: the even value
        // at or below
        q = qst ? nonlinear_quant_scale[quant_scale_to_code[q]] : q & ~1;
        ctx->sav_mb[i].mquant = static_cast<int16_t>(q);
        rose = true;
      }
    }
    ctx->mb[i] = ctx->sav_mb[i];
    ctx->mb_P[i] = ctx->sav_mb_P[i];
  }
  return rose;
}

CodingPassOutcome judge_coding_pass(::EncoderContext* ctx, uint64_t picture_bits) {
  const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(ctx->rate->vbv_fullness));
  if (picture_bits <= limit) return CodingPassOutcome::kKeep;
  const bool rose = raise_quantisers(ctx);
  // An I picture whose quantisers are all at the ceiling is written as it is.
  if (!rose && ctx->picture.picture_coding_type == PICTURE_TYPE_I) return CodingPassOutcome::kKeep;
  return rose ? CodingPassOutcome::kCodeAgain : CodingPassOutcome::kSkip;
}

}  // namespace tarnenc
