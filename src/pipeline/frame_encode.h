// Frame and picture drivers: one source buffer becomes one coded frame picture.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct MbInfo;
struct YCbCrPlanes;

int encode_frame(EncoderContext* ctx, int index, int prev_ref_index);
// Writes ctx->picture from its picture_coding_type, b_index and the
// settings: f_codes, vector limits, search windows and the per-type flags.
void set_picture_parameters(EncoderContext* ctx);
int encode_picture(EncoderContext* ctx, const YCbCrPlanes* pred_planes, MbInfo* mb,
                   int second_field, int first_was_i, int index, int prev_ref_index,
                   int is_reference);

// Records sent to the host through the output stream's notify.
constexpr uint32_t kNotifyFrameStats = 0xf000001;
constexpr uint32_t kNotifyVbvFullness = 0xf000002;
constexpr uint32_t kNotifyGopStart = 0xf0008;
constexpr uint32_t kNotifyStreamRecord = 0xf000000;

#pragma pack(push, 1)
struct FrameStatsRecord {
  uint32_t frames_put;
  uint32_t frames_coded;
  // Pre-encoded pictures so far: written through, coded afresh, and frames
  // that repeat the frame before them in place of one that could not be used.
  int32_t pre_encoded_written;
  int32_t pre_encoded_recoded;
  int32_t pre_encoded_repeated;
  uint8_t zero0[4];
  double average_bit_rate;
  uint8_t zero1[8];
  double psnr[3];
  uint8_t zero2[8];
  double average_psnr[3];
  double average_psnr_all;
  double quant_min;
  double quant_max;
  double quant_avg;
};
struct VbvFullnessRecord {
  int32_t level_before;
  int32_t level_after;
  int32_t zero0;
  int32_t unit_bits;
  int32_t buffer_bits;
  int32_t zero1[7];
};
struct GopStartRecord {
  int32_t scene_cut;
  int32_t planner_frame;
  int32_t host_frame;
  int32_t zero;
};
struct StreamRecord {
  int32_t words[4];
  int32_t zero[2];
};
#pragma pack(pop)
static_assert(sizeof(FrameStatsRecord) == 128, "wire record");
static_assert(sizeof(VbvFullnessRecord) == 48, "wire record");
static_assert(sizeof(GopStartRecord) == 16, "wire record");
static_assert(sizeof(StreamRecord) == 24, "wire record");
static_assert(offsetof(FrameStatsRecord, pre_encoded_written) == 8, "wire record");
static_assert(offsetof(FrameStatsRecord, average_bit_rate) == 24, "wire record");
static_assert(offsetof(FrameStatsRecord, psnr) == 40, "wire record");
static_assert(offsetof(FrameStatsRecord, average_psnr) == 72, "wire record");
static_assert(offsetof(FrameStatsRecord, quant_avg) == 120, "wire record");
static_assert(offsetof(VbvFullnessRecord, buffer_bits) == 16, "wire record");

// Host record of PUT_PICTURE_REPORT and the record its callback receives.
// Words of 32 bits and the callback of native width (word 3 with 32-bit
// pointers, padded to offset 16 with 64-bit ones).
struct PictureReportRequest {
  int32_t reserved;
  int32_t tag;
  int32_t user;
  void (*callback)(const int32_t* record);
};
static_assert(offsetof(PictureReportRequest, user) == 8, "word 2");
static_assert(offsetof(PictureReportRequest, callback) == (sizeof(void*) == 4 ? 12 : 16),
              "word 3 at native width");
static_assert(sizeof(PictureReportRequest) == (sizeof(void*) == 4 ? 16 : 24), "four words");

}  // namespace tarnenc
