// Picture-level rate control: sequence set-up, vbv_delay and buffer arrival
// before each picture, the buffer update with stuffing and the underflow and
// overflow reports after it, the d update and the bit-rate measurement.
//
// Units: bits for the buffer, 90 kHz ticks for vbv_delay (ISO/IEC 13818-2
// C.3). The model buffer is 15/16 of vbv_buffer_size so that headers and
// rounding never push the real decoder past its limit.
#include "rate/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "common/bit_writer.h"
#include "common/coding_tables.h"
#include "common/context.h"
#include "common/mb_info.h"
#include "common/picture_type.h"
#include "common/shared_words.h"
#include "rate/rate.h"

namespace tarnenc {

namespace {

uint64_t bits_written(const EncoderContext* ctx) {
  return ctx->writer ? ctx->writer->bit_count : 0;
}

int type_of(const EncoderContext* ctx) {
  const int t = ctx->picture.picture_coding_type;
  return (t >= 1 && t <= 3) ? t : 3;
}

int64_t vbv_bits(const EncoderContext* ctx) { return int64_t(ctx->params.vbv_buffer_size) * 16384; }

const char* type_letter(int t) { return t == 1 ? "I" : t == 2 ? "P" : "B"; }

bool constant_frame_size(const EncoderContext* ctx) {
  return ctx->params.settings_flags & SETTINGS_IMX_CONSTANT_SIZE;
}

int alignment(const EncoderContext* ctx) {
  return ctx->params.size_alignment > 0 ? ctx->params.size_alignment : 1;
}

int search_nonlinear_code(int mquant) {
  int best = 1;
  for (int c = 1; c < 32; ++c)
    if (std::abs(nonlinear_quant_scale[c] - mquant) <
        std::abs(nonlinear_quant_scale[best] - mquant))
      best = c;
  return best;
}

// The search answered once per quantiser a macroblock can hold (read for every
// macroblock of every picture, on the encoder thread).
int nearest_nonlinear_code(int mquant) {
  struct Table {
    uint8_t code[256];
    Table() {
      for (int q = 0; q < 256; ++q) code[q] = static_cast<uint8_t>(search_nonlinear_code(q));
    }
  };
  static const Table table;
  return mquant >= 0 && mquant < 256 ? table.code[mquant] : search_nonlinear_code(mquant);
}

// A bit-rate override in the middle of the stream starts a new rate segment.
// The decoder keeps its clock (pictures are still decoded one display period
// apart) and the bits already in its buffer; only the bits from the switch
// point on arrive at the new rate. The model's fullness before the next
// removal is what has arrived by the previous picture's decoding time beyond
// the bits already removed, so under CBR it is rescaled to the new rate. When
// that would overfill the model buffer, zero bytes stuffed before the switch
// (still at the old rate) shorten the delay until it fits.
// Zero bytes written before the switch point (still at the old rate, removed
// with the picture before it) move the switch later.
void stuff_before_switch(EncoderContext* ctx, double bits, uint64_t* b0, double* t0,
                         double old_rate) {
  RateControl& rc = *ctx->rate;
  if (bits <= 0) return;
  const int32_t bytes = int32_t(std::ceil(bits / 8));
  align_bits(ctx->writer);
  fill_bytes(ctx->writer, bytes, 0);
  *b0 = bits_written(ctx);
  *t0 = rc.clock_origin_time + 90000.0 * double(*b0 - rc.clock_origin_bits) / old_rate;
  rc.bitcnt_EOP = *b0;
}

void start_rate_segment(EncoderContext* ctx, double old_rate, int32_t fullness,
                        double decoding_time) {
  RateControl& rc = *ctx->rate;
  const auto& s = ctx->params;
  const double new_rate = rc.bit_rate_in_use;
  uint64_t b0 = bits_written(ctx);
  double t0 = rc.clock_origin_time + 90000.0 * double(b0 - rc.clock_origin_bits) / old_rate;
  rc.decoding_time = decoding_time;
  if (s.rate_control_mode == RC_CBR && !constant_frame_size(ctx) && new_rate > 0 && ctx->writer) {
    if (new_rate > old_rate) {
      // Pictures already coded but decoded after the switch receive the new
      // bits faster than they were planned for. Each must still fit the
      // buffer: s stuffed bits lower its level by s (new / old - 1).
      const double limit = double(vbv_bits(ctx)) - 8192;
      const double gain = new_rate / old_rate - 1;
      double need = 0;
      for (int i = 0; i < rc.history_count && i < kRateHistory; ++i) {
        const double d = rc.history_decode[i];
        if (d <= t0) continue;
        const double level = double(b0 - rc.history_unit[i]) + (d - t0) * new_rate / 90000;
        if (level > limit) need = std::max(need, (level - limit) / gain);
      }
      // never past the point where the last coded picture must have arrived
      need = std::min(need, (decoding_time - t0) * old_rate / 90000);
      stuff_before_switch(ctx, need, &b0, &t0, old_rate);
    }
    double f = (decoding_time - t0) * new_rate / 90000;
    if (f > rc.vbv_buffer_bits) {
      stuff_before_switch(ctx, (f - rc.vbv_buffer_bits) * old_rate / new_rate, &b0, &t0, old_rate);
      f = (decoding_time - t0) * new_rate / 90000;
    }
    rc.vbv_fullness = f > 0 ? int32_t(f) : 0;
  } else {
    rc.vbv_fullness = fullness < rc.vbv_buffer_bits ? fullness : rc.vbv_buffer_bits;
  }
  rc.clock_origin_bits = b0;
  rc.clock_origin_time = t0;
  rc.segment_start_rate = old_rate;
  rc.announce_rate = 1;
  if (rc.upcoming_bit_rate == rc.bit_rate_in_use) rc.upcoming_bit_rate = 0;
}

}  // namespace

double arrival_time_90k(const EncoderContext* ctx, uint64_t bits) {
  const RateControl& rc = *ctx->rate;
  if (bits >= rc.clock_origin_bits)
    return rc.clock_origin_time +
           90000.0 * double(bits - rc.clock_origin_bits) / rc.bit_rate_in_use;
  return rc.clock_origin_time -
         90000.0 * double(rc.clock_origin_bits - bits) / rc.segment_start_rate;
}

void init_rate_control(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  auto& s = ctx->params;
  const bool first = ctx->picture.frames_coded == 0 && !rc.initialised;
  // After the first picture a new rate continues the buffer model.
  const bool new_segment =
      rc.initialised && ctx->picture.frames_coded > 0 && rc.bit_rate_in_use > 0;
  const double old_rate = rc.bit_rate_in_use;
  const int32_t old_fullness = rc.vbv_fullness;
  const double old_decoding_time = rc.decoding_time;
  if (first) {
    rc.type[1].d = s.d0i ? s.d0i : 1.0;
    rc.type[2].d = s.d0p ? s.d0p : 1.0;
    rc.type[3].d = s.d0b ? s.d0b : 1.0;
    rc.s0 = s.rc_param_a;
    if (constant_frame_size(ctx) && s.bit_rate < 10000000) {
      ctx->host_services.inf_printf(
          "V290: bit_rate (%d) is too low for IMX encoding. Used 10 MBit instead.", s.bit_rate);
      s.bit_rate = s.max_bit_rate = 10000000;
    }
    if (constant_frame_size(ctx)) rc.s0 = 0.001;
    if (ctx->mb) {
      const int32_t start = int32_t(s.avg_act * 256);
      for (int i = 0; i < ctx->geometry.mb_count; ++i) {
        ctx->mb[i].var_min = start;
        ctx->mb[i].activity = start;
        ctx->mb[i].cost = start;
      }
    }
  }
  rc.bit_rate_in_use = s.rate_control_mode == RC_CQT ? s.max_bit_rate : s.bit_rate;
  int64_t V = vbv_bits(ctx);
  const bool check_size = s.rate_control_mode == RC_CBR || s.video_type == VIDEO_TYPE_VCD ||
                          s.video_type == VIDEO_TYPE_SVCD || s.video_type == VIDEO_TYPE_DVD ||
                          s.video_type == VIDEO_TYPE_DVD_MPEG1 ||
                          s.video_type == VIDEO_TYPE_DVD_VR ||
                          s.video_type == VIDEO_TYPE_DVD_VR_MPEG1;
  const double R = s.rate_control_mode == RC_CBR ? double(s.bit_rate) : double(s.max_bit_rate);
  if (check_size && R > 0 && 90000.0 * V / R + 90000.0 / s.frame_rate > 65500) {
    const int64_t old = V;
    V = int64_t((65500 - 90000.0 / s.frame_rate) * R / 90000);
    ctx->host_services.inf_printf(
        s.rate_control_mode == RC_CBR
            ? "vbv_buffer_size(%d) is too big for given bitrate. Used %d"
            : "vbv_buffer_size(%d) is too big for given max bitrate. Used %d",
        int(old >> 14), int(V >> 14));
  }
  const int32_t model = int32_t((15 * V) >> 4);
  int32_t f;
  const int32_t p = s.initial_vbv_level;
  if (p >= 0) {
    f = int32_t(0.01 * (100 - p) * V);
    if (f >= model) f = int32_t(0.01 * (100 - p / 2.0) * model);
  } else {
    const int32_t n = p & 0x7fffffff;
    f = int32_t(vbv_bits(ctx) - n);
    if (f >= model) f = model - n / 2;
  }
  if (constant_frame_size(ctx)) {
    const int32_t frame =
        (int32_t(rc.bit_rate_in_use / s.frame_rate * 0.125) & ~(alignment(ctx) - 1)) * 8;
    rc.vbv_fullness = rc.vbv_buffer_bits = rc.initial_fullness = frame;
    f = frame;
  } else {
    rc.vbv_fullness = f;
    rc.vbv_buffer_bits = model;
    rc.initial_fullness = f;
  }
  if (first && !(rc.bit_rate_in_use == 0 && int(s.max_bit_rate * 0.7) == 0)) {
    rc.prev_vbv_delay = 0;
    rc.pic_size = 0;
    rc.prev_byte_bits = 0;
    rc.bitcnt_EOP = 0;
    rc.r = s.r ? s.r : 200;
  }
  if (first) {
    rc.fraction_acc = rc.budget_fraction_acc = 0;
    rc.budget_balance = 0;
  }
  const int64_t v = int64_t(double(s.bit_rate) * 65536 / s.frame_rate + 0.5);
  rc.bits_per_picture = int32_t(v >> 16);
  rc.bits_fraction = uint32_t(v & 0xffff);
  if (constant_frame_size(ctx)) {
    const int32_t unit = 8 * alignment(ctx);
    rc.bits_per_picture -= rc.bits_per_picture % unit;
    rc.bits_fraction -= rc.bits_fraction % unit;
  }
  // The decoder buffer holds more than the model: one picture period of
  // arrivals (the first picture is removed one period after the model's
  // initial level has arrived) and the headers in front of the first picture
  // start code (vbv_delay counts from that code). The model leaves that much
  // room below the buffer size, or a decoder overflows at high rates.
  if (!constant_frame_size(ctx) && rc.bits_per_picture > 0) {
    const int64_t room = V - rc.bits_per_picture - 8 * alignment(ctx) - 8192;
    if (room > 0 && room < rc.vbv_buffer_bits) rc.vbv_buffer_bits = int32_t(room);
    if (rc.vbv_fullness > rc.vbv_buffer_bits)
      rc.vbv_fullness = rc.initial_fullness = rc.vbv_buffer_bits;
  }
  // The first picture is decoded when the initial fullness has arrived: the
  // lowered one, or its removal would find the buffer past its size.
  rc.decoding_time = rc.bit_rate_in_use ? 90000.0 * rc.initial_fullness / rc.bit_rate_in_use : 0;
  if (first) {
    ctx->rate->rate_min = 200000000;
    ctx->rate->rate_max = 0;
    ctx->rate->size_min = 200000000;
    ctx->rate->size_max = 0;
    ctx->rate->quant_min = 200;
    ctx->rate->quant_max = 0;
    ctx->rate->quant_sum = 0;
    ctx->rate->quant_count = 0;
    rc.window_counter = 0;
    rc.clock_origin_bits = 0;
    rc.clock_origin_time = 0;
    static const int kRates[9] = {25, 24, 24, 25, 30, 30, 50, 60, 60};
    if (s.pulldown == 1 || s.pulldown == 2 || s.pulldown == 4 || s.pulldown == 5)
      ctx->rate->rate_window = 24;
    else if (s.pulldown == 6 || s.pulldown == 7)
      ctx->rate->rate_window = 25;
    else
      ctx->rate->rate_window = (s.frame_rate_code >= 1 && s.frame_rate_code <= 8)
                                   ? kRates[s.frame_rate_code]
                                   : int(s.frame_rate + 0.5);
    rc.initialised = 1;
  }
  if (new_segment) start_rate_segment(ctx, old_rate, old_fullness, old_decoding_time);
}

// Display period of the current frame picture in 90 kHz ticks (ISO/IEC
// 13818-2 6.3.10): with progressive_sequence a repeated first field shows the
// frame twice, or three times when top_field_first is set; otherwise it adds
// one field.
double picture_duration_90k(const EncoderContext* ctx) {
  const auto& s = ctx->params;
  double F = s.frame_rate;
  const int pd = s.pulldown;
  if (pd == 6 || pd == 7)
    F *= 2;
  else if (pd)
    F *= s.progressive_sequence ? 2.5 : 1.25;
  const double T = 90000 / F;
  if (!ctx->picture.repeat_first_field) return T;
  if (s.progressive_sequence) return ctx->picture.top_field_first ? 3 * T : 2 * T;
  return 1.5 * T;
}

void check_vbv_delay(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  const auto& s = ctx->params;
  const double R = rc.bit_rate_in_use;
  const uint64_t bits = bits_written(ctx);
  const double vmax = 90000.0 * vbv_bits(ctx) / R;
  const double cur_time = arrival_time_90k(ctx, bits);
  // Decoding interval (13818-2 C.9): after a B picture the next picture is
  // decoded when the B picture's display ends; after a reference, when the
  // display of the reference before it ends. Under 3:2 pulldown the periods
  // alternate, so the interval is not the current picture's own period.
  const double period = picture_duration_90k(ctx);
  double dur = period;
  if (ctx->picture.frames_coded > 0) {
    if (rc.prev_type == PICTURE_TYPE_B) {
      dur = rc.prev_period;
    } else {
      dur = rc.ref_period >= 0 ? rc.ref_period : rc.prev_period;
      rc.ref_period = rc.prev_period;
    }
  } else {
    rc.ref_period = -1;
  }
  rc.prev_period = period;
  rc.prev_type = ctx->picture.picture_coding_type;
  rc.pic_delay = dur;
  rc.decoding_time += dur;
  // decoding time and first bit of this picture's unit, for a later rate change
  rc.history_decode[rc.history_count % kRateHistory] = rc.decoding_time;
  rc.history_unit[rc.history_count % kRateHistory] = rc.bitcnt_EOP;
  if (++rc.history_count >= 2 * kRateHistory) rc.history_count = kRateHistory;
  rc.prev_vbv_delay = ctx->picture.vbv_delay;
  const uint64_t byte_bits = (bits + 7) & ~uint64_t(7);
  const uint64_t prev_call_bits = rc.prev_byte_bits;
  rc.pic_size = int32_t(byte_bits - rc.prev_byte_bits);
  rc.prev_byte_bits = byte_bits;
  double vd;
  if (ctx->imx_intra_only)
    vd = s.frame_rate == 25.0 ? 3600 : 3003;
  else if (ctx->picture.frames_coded == 0)
    vd = rc.decoding_time;
  else if (prev_call_bits >= rc.clock_origin_bits)
    vd = rc.prev_vbv_delay + dur - 90000.0 * rc.pic_size / R;
  // The previous picture's bits came at the rate of the segment before;
  // vbv_delay counts from the last bit of the picture start code (C.3).
  else
    vd = rc.prev_vbv_delay + dur -
         (arrival_time_90k(ctx, byte_bits + 32) - arrival_time_90k(ctx, prev_call_bits + 32));
  if (rc.decoding_time - cur_time > vmax && !s.fixed_vbv_delay && !ctx->imx_intra_only) {
    ctx->host_services.wrn_printf(
        "V024:vbv_delay overflow! (decoding_time=%.1f, cur_time=%.0f, bit_rate=%.0f, "
        "vbv_buffer_size=%d, "
        "bitcount=%.0f, frame=%d)",
        rc.decoding_time, cur_time, R, s.vbv_buffer_size, double(bits),
        ctx->picture.pulldown_phase);
    ctx->rate->vbv_overflows++;
  }
  if (vd < 0) {
    if (!s.fixed_vbv_delay) {
      ctx->host_services.wrn_printf("V025:vbv_delay underflow=%d, bitcount=%.0f, frame=%d", int(vd),
                                    double(bits), ctx->picture.pulldown_phase);
      ctx->rate->vbv_underflows++;
      if (ctx->picture.abort_on_vbv_underflow) {
        ctx->host_services.wrn_printf("Abort.");
        store_abort(ctx);
      }
    }
    vd = 0;
  }
  if (vd > 65535) {
    if (!s.fixed_vbv_delay) {
      ctx->host_services.wrn_printf("V026:vbv_delay overflow=%d, bitcount=%.0f, frame=%d", int(vd),
                                    double(bits), ctx->picture.pulldown_phase);
      ctx->rate->vbv_overflows++;
    }
    vd = 65535;
  }
  ctx->picture.vbv_delay = vd;
}

void advance_buffer_arrival(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  const auto& s = ctx->params;
  const double V = double(vbv_bits(ctx));
  if (ctx->picture.display_number > 0) {
    double inc = (s.rate_control_mode == RC_CBR ? double(s.bit_rate) : double(s.max_bit_rate)) /
                 s.frame_rate;
    if (s.pulldown == 1 || s.pulldown == 2 || s.pulldown == 4 || s.pulldown == 5)
      inc *= ctx->picture.repeat_first_field ? 1.2 : 0.8;
    rc.arrival_level = rc.level_after_removal + inc;
    if (s.rate_control_mode != RC_CBR && rc.arrival_level > V) rc.arrival_level = V;
  } else if (s.rate_control_mode == RC_CBR) {
    const double a = std::floor(ctx->picture.vbv_delay + 0.5) * s.bit_rate / 90000 +
                     double((bits_written(ctx) + 7) & ~uint64_t(7));
    rc.arrival_level = a < V ? a : V;
  } else {
    rc.arrival_level = V;
  }
}

void stuff_picture(EncoderContext* ctx, int32_t bytes) {
  RateControl& rc = *ctx->rate;
  BitWriter* w = ctx->writer;
  if (!w) return;
  align_bits(w);
  if (bytes > 0) {
    fill_bytes(w, bytes, 0);
    rc.vbv_fullness -= 8 * bytes;
  }
  const int a = alignment(ctx);
  if (a > 1) {
    const int extra = int((a - int((w->bit_count >> 3) % a)) % a);
    if (extra) {
      fill_bytes(w, extra, 0);
      rc.vbv_fullness -= 8 * extra;
    }
  }
  if (ctx->params.video_type == VIDEO_TYPE_CABLELABS && ctx->params.vertical_size == 480) {
    const int extra =
        int((4 - int(((w->bit_count >> 3) - uint64_t(ctx->picture_start_pos)) % 4)) % 4);
    if (extra) {
      fill_bytes(w, extra, 0);
      rc.vbv_fullness -= 8 * extra;
    }
  }
}

void check_picture_vbv(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  const auto& s = ctx->params;
  const uint64_t bits = bits_written(ctx);
  rc.picture_bits = int32_t(bits - rc.picture_start_bits);
  rc.picture_bits_headers = int32_t(bits - rc.bitcnt_EOP);
  if (constant_frame_size(ctx) && rc.picture_bits_headers > rc.vbv_buffer_bits)
    ctx->host_services.wrn_printf("V291:frame size overflow at frame %d! (%d bytes too much)",
                                  ctx->picture.display_number,
                                  (rc.picture_bits_headers - rc.vbv_buffer_bits) / 8);
  const int t = type_of(ctx);
  for (PictureTypeStats* st : {&rc.stats[t - 1], &rc.stats[3]}) {
    st->size_count++;
    st->bits_sum += uint32_t(rc.picture_bits);
  }
  if (s.rate_control_mode == RC_CQT || s.rate_control_mode == RC_CQT_STRICT) {
    stuff_picture(ctx, 0);
    rc.bitcnt_EOP = bits_written(ctx);
    return;
  }
  const int32_t f = rc.vbv_fullness, p = rc.picture_bits_headers;
  if (f < p && ctx->picture.skip_level == SKIP_LEVEL_FORBIDDEN) {
    ctx->host_services.err_printf("Attention: Frame %d (%s) needs more bits than allowed. Abort.",
                                  ctx->picture.display_number, type_letter(t));
    store_abort(ctx);
  }
  rc.vbv_fullness = (s.rate_control_mode == RC_VBR && f < p) ? 0 : f - p;
  if (s.rate_control_mode == RC_VBR) {
    const int P = s.stuffing_level;
    if (P) {
      int32_t st = int32_t(rc.picture_target_bits * P * 0.01 - p);
      if (st > 0) {
        if (2 * st > rc.vbv_fullness) st = rc.vbv_fullness / 2;
        stuff_picture(ctx, (st + 7) / 8);
      } else {
        stuff_picture(ctx, 0);
      }
    } else {
      stuff_picture(ctx, 0);
    }
    const int64_t nf = int64_t(rc.vbv_fullness + double(s.max_bit_rate) / s.frame_rate);
    rc.vbv_fullness = int32_t(nf < rc.vbv_buffer_bits ? nf : rc.vbv_buffer_bits);
  } else {
    rc.fraction_acc += rc.bits_fraction;
    rc.vbv_fullness += rc.bits_per_picture + int32_t(rc.fraction_acc >> 16);
    rc.fraction_acc &= 0xffff;
    if (constant_frame_size(ctx)) rc.vbv_fullness &= ~7;
    if (s.settings_flags & SETTINGS_ALLOCATION_VARIANT) {
      const bool all_zero =
          rc.motion_sums[1] == 0 && rc.motion_sums[2] == 0 && rc.motion_sums[3] == 0;
      if (all_zero && rc.stuffing_floor == 0)
        rc.stuffing_floor = ctx->picture.q_scale_type ? 12 : 24;
      if (rc.stuffing_floor && !all_zero) rc.gop_budget_balance = 0;
    }
    // A higher bit rate waiting for the next I picture: the pictures in the
    // decoder buffer when its bits start to arrive see them come faster, so
    // the buffer is kept lower by the ratio of the rates until the switch.
    int32_t cap = rc.vbv_buffer_bits;
    const int32_t next_rate =
        std::max(load_request(&ctx->requests.override_bit_rate), rc.upcoming_bit_rate);
    if (next_rate > s.bit_rate && s.bit_rate > 0)
      cap = int32_t(double(cap) * s.bit_rate / next_rate);
    if (rc.vbv_fullness > cap) {
      const int32_t excess = ((rc.vbv_fullness - cap) + 7) & ~7;
      stuff_picture(ctx, excess / 8);
    } else {
      stuff_picture(ctx, 0);
    }
  }
  const uint64_t now = bits_written(ctx);
  rc.level_after_removal = rc.arrival_level - double(((now - rc.bitcnt_EOP) + 7) & ~uint64_t(7));
  rc.budget_fraction_acc += rc.bits_fraction;
  rc.budget_balance +=
      rc.bits_per_picture + int64_t(rc.budget_fraction_acc >> 16) - int64_t(now - rc.bitcnt_EOP);
  rc.budget_fraction_acc &= 0xffff;
  rc.bitcnt_EOP = now;
  if (!s.fixed_vbv_delay) {
    const double t_eop = arrival_time_90k(ctx, rc.bitcnt_EOP);
    if (rc.decoding_time < t_eop) {
      ctx->host_services.wrn_printf(
          "V022:vbv_delay underflow! (decoding_time=%.1f, t_EOP=%.1f, bitcount=%.1f, frame=%d)",
          rc.decoding_time, t_eop, double(now), ctx->picture.pulldown_phase);
      ctx->rate->vbv_underflows++;
      if (ctx->picture.abort_on_vbv_underflow) {
        ctx->host_services.wrn_printf("Abort.");
        store_abort(ctx);
      }
    }
  }
}

void track_bit_rate(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  const uint64_t bits = bits_written(ctx);
  const uint32_t size = uint32_t(bits - rc.prev_track_bits);
  rc.prev_track_bits = bits;
  if (size < ctx->rate->size_min) ctx->rate->size_min = size;
  if (size > ctx->rate->size_max) ctx->rate->size_max = size;
  if (ctx->picture.picture_coding_type != PICTURE_TYPE_I) {
    rc.window_counter++;
    return;
  }
  const uint64_t b = bits + uint64_t(int64_t(rc.vbv_fullness));
  if (rc.window_counter >= ctx->rate->rate_window && rc.window_counter > 0) {
    const int64_t rate =
        int64_t(double(b - rc.window_start_bits) * ctx->rate->rate_window / rc.window_counter);
    if (uint32_t(rate) < ctx->rate->rate_min) ctx->rate->rate_min = uint32_t(rate);
    if (uint32_t(rate) > ctx->rate->rate_max) ctx->rate->rate_max = uint32_t(rate);
    rc.window_counter = 0;
    rc.window_start_bits = b;
  }
  if (rc.window_counter == 0) rc.window_start_bits = b;
  rc.window_counter++;
}

void end_picture_rate_control(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  const int t = type_of(ctx);
  RateTypeState& ts = rc.type[t];
  if (ctx->picture.zero_motion_mode == 0) {
    ts.activity_sum = rc.motion_sums[0];
    ts.intra_cost_sum = rc.motion_sums[1];
    ts.inter_cost_sum = rc.motion_sums[2];
    ts.bidir_cost_sum = rc.motion_sums[3];
    const double bits = rc.picture_bits, T = rc.picture_target_bits;
    const double k = t == 1 ? 1.3 : 2.5;
    const double den = k * (2 * T + 0.3 * bits);
    if (den > 0) ts.d = ts.d * (1 + 2.3 * (bits - T) / den);
  }
  if (ts.d < 0.3) ts.d = 0.3;
  if (ts.d > 3) ts.d = 3;
  double& dI = rc.type[1].d;
  double& dP = rc.type[2].d;
  double& dB = rc.type[3].d;
  if (t == 1)
    dI = std::min(dI, std::min(dP, dB));
  else if (t == 2)
    dP = std::min(std::max(dP, dI), dB);
  else
    dB = std::max(dB, std::max(dI, dP));

  // Quantiser statistics over the macroblocks.
  int32_t sum = 0, lo = 112, hi = 0;
  if (ctx->mb) {
    for (int i = 0; i < ctx->geometry.mb_count; ++i) {
      const int mq = ctx->mb[i].mquant;
      const int code = ctx->picture.q_scale_type ? nearest_nonlinear_code(mq) : mq / 2;
      sum += code;
      if (code < lo) lo = code;
      if (code > hi) hi = code;
      if (uint32_t(code) < ctx->rate->quant_min) ctx->rate->quant_min = uint32_t(code);
      if (uint32_t(code) > ctx->rate->quant_max) ctx->rate->quant_max = uint32_t(code);
    }
  }
  rc.pic_quant_sum = sum;
  rc.pic_quant_min = lo;
  rc.pic_quant_max = hi;
  const double avg = ctx->geometry.mb_count ? double(sum) / ctx->geometry.mb_count : 0;
  ctx->rate->quant_sum += avg;
  ctx->rate->quant_count++;
  for (PictureTypeStats* st : {&rc.stats[t - 1], &rc.stats[3]}) {
    st->pictures++;
    st->d_sum += ts.d;
    st->x_sum += rc.planner_quant_estimate;
    st->quant_sum += avg;
  }
}

int32_t rate_bit_rate_in_use(const EncoderContext* ctx) { return ctx->rate->bit_rate_in_use; }

uint64_t rate_bitcnt_EOP(const EncoderContext* ctx) { return ctx->rate->bitcnt_EOP; }

uint32_t rate_max_window_bits(const EncoderContext* ctx) { return ctx->rate->rate_max; }

void count_skipped_picture(EncoderContext* ctx) { ctx->rate->skipped_frames += 1; }

void rate_control_init(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  rc.vbv_overflows = rc.vbv_underflows = rc.skipped_frames = rc.RC_requested = 0;
  init_rate_control(ctx);
  std::memset(rc.stats, 0, sizeof rc.stats);
}

void rate_control_free(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  if (rc.rate_max == 0 && ctx->picture.frames_coded) {
    const uint64_t bits = bits_written(ctx);
    const int pd = ctx->params.pulldown;
    const double f = pd == 0 ? ctx->params.frame_rate : (pd == 6 || pd == 7) ? 25 : 24;
    rc.rate_max = uint32_t(double(bits) * f / ctx->picture.frames_coded);
    if (rc.rate_min == 200000000) rc.rate_min = rc.rate_max;
  }
}

}  // namespace tarnenc
