// Records the picture driver hands to the host: the notify records of the
// output stream and the words of the picture report callback. The layouts are
// the host's: fixed offsets, little-endian, 32-bit words.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct SourceBuffer;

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

// The words of the record the report callback receives, after the picture
// is coded (all truncated toward zero).
enum PictureReportWord : int {
  REPORT_KIND = 0,            // 3
  REPORT_TAG = 1,             // the request's tag
  REPORT_USER = 2,            // the request's user word
  REPORT_VBV_FREE_BITS = 3,   // decoder buffer size - fullness, after the picture
  REPORT_PICTURE_BITS = 4,    // from the picture start code
  REPORT_UNIT_BITS = 5,       // since the previous picture: headers in, stuffing out
  REPORT_PICTURE_TYPE = 6,    // 1 I, 2 P, 3 B
  REPORT_TEMPORAL_REF = 7,    // display_number - gop_start
  REPORT_I_POSITION = 8,      // gop_i_display - gop_start
  REPORT_CODED_COUNT = 9,     // pictures coded before this one
  REPORT_GOP_START = 10,      // gop_start
  REPORT_AVERAGE_QUANT = 11,  // average quantiser_scale_code
  REPORT_ACTIVITY = 12,       // sqrt(activity per macroblock + 1)
  REPORT_PLANNER_QUANT = 13,  // the planner's quantiser estimate
  REPORT_QUALITY = 14,        // 0.5 - 20 log10(4 m / activity), see send_picture_report
  REPORT_WORDS = 15,
};
constexpr int32_t kPictureReportKind = 3;

// Senders (no-ops when the stream has no notify, or the buffer no request).
// The frame statistics after every coded frame.
void send_frame_stats(EncoderContext* ctx);
// The current picture's mean macroblock quantiser (0 before any picture).
double average_quant(const EncoderContext* ctx);
// The buffer levels before and after the picture's removal.
void send_vbv_fullness(EncoderContext* ctx);
// The frame's stream record, put with PUT_STREAM_RECORD.
void send_stream_record(EncoderContext* ctx, const SourceBuffer* buf);
// In front of an I picture's headers: the GOP's first frame, and whether a
// scene cut started it.
void send_gop_start(EncoderContext* ctx);
// The picture report the frame asked for with PUT_PICTURE_REPORT.
void send_picture_report(EncoderContext* ctx, const SourceBuffer* buf);

}  // namespace tarnenc
