// The pass-through decoder: rebuilds the pixels and the macroblock syntax of
// pre-encoded MPEG-1 (ISO/IEC 11172-2) and MPEG-2 (ISO/IEC 13818-2) pictures.
//
// Its whole state is one DecoderContext and one DecoderParseState. A picture
// driver sets it up once (setup_decoder, or init_decoder plus the fields and
// alloc_decoder_frames), points the frames at the planes it wants the pictures
// in, and calls reset_decoder_picture and decode_picture for every picture.
// The decoder never prints and never allocates after set-up; it reports
// through results, the status word and the info bits of its frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/prediction/pred_kernels.h"
#include "passthrough/decoder/bit_reader.h"

namespace tarnenc {

// Start-code kinds: bits of status, stop_before and skip_headers.
enum : int32_t {
  DEC_SIGNALLED = 0x1,
  DEC_SEQUENCE_HEADER = 0x100,
  DEC_EXTENSION = 0x200,
  DEC_GOP = 0x400,
  DEC_PICTURE = 0x800,
  DEC_USER_DATA = 0x1000,
  DEC_SEQUENCE_END = 0x2000,
  DEC_SLICE = 0x4000,
  DEC_OTHER_CODE = 0x8000,
  DEC_CODE_PENDING = 0x10000,
  DEC_PICTURE_DONE = 0x100000,
  DEC_FRAME_COMPLETE = 0x200000,
  DEC_FRAME_DECODED = 0x400000,
  DEC_PICTURE_ERRORS = 0x1000000,
  DEC_PICTURE_CLAMPED = 0x2000000,
  // A sequence header or extension whose size, chroma format or MPEG version
  // contradicts the set-up was met; its values were not taken and the
  // pictures under it are not decoded until a matching one follows.
  DEC_SEQUENCE_REFUSED = 0x4000000,
};

// DecoderFrame::flags.
enum : int32_t {
  DEC_FRAME_READY = 0x800000,  // set by the picture driver on a reference it did not decode
};

// DecoderFrame::info bits.
enum : int32_t {
  DEC_INFO_ERRORS = 0x1,   // bitstream errors were met in the picture
  DEC_INFO_CLAMPED = 0x2,  // a prediction left its reference and was replaced
};

// DecoderParseState::mode bits.
enum : int32_t {
  MODE_PICTURE_OPEN = 0x1,
  MODE_PICTURE_SETUP = 0x2,  // picture header read; frames not yet arranged
  MODE_ADDRESS_PENDING = 0x10,
  MODE_IN_SLICE = 0x20,
  MODE_INCREMENT_PENDING = 0x100,
};

// decode_slice results.
enum : int32_t {
  SLICE_ENDED = 0,
  SLICE_PICTURE_COMPLETE = -1,
  SLICE_NEED_DATA = 768,
};

// decode_picture results besides 0 (picture finished) and SLICE_NEED_DATA.
enum : int32_t {
  DECODE_SEQUENCE_END = -1,
  DECODE_NEED_DATA = 262,
};

// The picture's parameters as recorded with a frame; 40 ints, index meanings
// in DecodedPictureHeaderIndex.
struct DecodedPictureHeader {
  int32_t word[40];
};
enum DecodedPictureHeaderIndex {
  DPH_TEMPORAL_REFERENCE = 0,
  DPH_PICTURE_CODING_TYPE = 1,
  DPH_CODED_PICTURE_TYPE = 2,
  DPH_VBV_DELAY = 3,
  DPH_FULL_PEL_FORWARD_VECTOR = 4,
  DPH_FORWARD_F_CODE = 5,
  DPH_FULL_PEL_BACKWARD_VECTOR = 6,
  DPH_BACKWARD_F_CODE = 7,
  DPH_F_CODE = 8,  // [0][0], [0][1], [1][0], [1][1]
  DPH_INTRA_DC_PRECISION = 12,
  DPH_PICTURE_STRUCTURE = 13,
  DPH_TOP_FIELD_FIRST = 14,
  DPH_FRAME_PRED_FRAME_DCT = 15,
  DPH_CONCEALMENT_MOTION_VECTORS = 16,
  DPH_Q_SCALE_TYPE = 17,
  DPH_INTRA_VLC_FORMAT = 18,
  DPH_ALTERNATE_SCAN = 19,
  DPH_REPEAT_FIRST_FIELD = 20,
  DPH_CHROMA_420_TYPE = 21,
  DPH_PROGRESSIVE_FRAME = 22,
  DPH_COMPOSITE_DISPLAY_FLAG = 23,
  DPH_V_AXIS = 24,  // then field_sequence, subcarrier, burst_amplitude, subcarrier_phase
  DPH_FRAME_CENTRE_OFFSETS = 29,
  DPH_FRAME_CENTRE_HORIZONTAL = 30,  // 3 words
  DPH_FRAME_CENTRE_VERTICAL = 33,    // 3 words
  DPH_LOAD_FLAGS = 36,               // intra, non-intra, chroma intra, chroma non-intra
};

struct DecoderFrame {
  DecodedPictureHeader header;
  uint8_t* planes[3];  // Y, Cb, Cr; luma_width and chroma_width bytes per row
  int32_t flags;       // 0, or DEC_FRAME_COMPLETE / DEC_FRAME_DECODED / DEC_FRAME_READY
  int32_t info;        // DEC_INFO_* bits
};

// Where the current picture is written: frame 0 or frame 2. For a bottom
// field the planes start one row below the frame's.
struct DecoderFrameView {
  DecodedPictureHeader* header;
  uint8_t* planes[3];
  int32_t* flags;
  int32_t* info;
};

// Called once per decoded or skipped macroblock. PMV: 8 ints [r][s][t];
// field_selects: 4 ints [r][s]; dmvector: 2 ints; blocks: blocks_per_mb
// blocks of 64 dequantised coefficients in raster order (before the inverse
// transform), or null for a skipped macroblock. The pointers are valid during
// the call only.
using DecoderMacroblockCallback = void (*)(void* user, int32_t address, int32_t bits,
                                           int32_t skipped, int32_t macroblock_type,
                                           int32_t motion_type, int32_t dct_type,
                                           int32_t quantiser_scale, int32_t coded_block_pattern,
                                           const int32_t* PMV, const int32_t* field_selects,
                                           const int32_t* dmvector, const int16_t* blocks);

// Consumer of one macroblock's pixels (planes, strides, x, y, macroblock samples).
using DecoderPixelHook = void (*)(void* planes, void* strides, int32_t x, int32_t y,
                                  const uint8_t* samples);
using DecoderEmitHook = void (*)(void* planes, void* strides, int32_t x, int32_t y,
                                 uint8_t* const frame_planes[3], const int32_t frame_strides[3],
                                 DecoderPixelHook hook);

// Clamped prediction of one 16-wide luma area of `rows` rows and the matching
// chroma areas. plane_width and plane_height are the reference's luma plane in
// samples (frame rows); ref_offset/ref_stride select a field. A displaced area
// that leaves the plane is replaced by the undisplaced one and 1 is returned.
using DecoderPredFn = int (*)(const PredKernelTable* kernels, uint8_t* const dst[3],
                              int32_t dst_offset, int32_t dst_stride, const uint8_t* const ref[3],
                              int32_t ref_offset, int32_t ref_stride, int32_t plane_width,
                              int32_t plane_height, int32_t rows, int32_t x, int32_t y, int32_t dx,
                              int32_t dy, int32_t average);

using DecoderIdctFn = void (*)(int16_t* block);
using DecoderAllocFn = void* (*)(size_t);
using DecoderFreeFn = void (*)(void*);

struct DecoderContext {
  int32_t initialised;
  DecoderPixelHook on_mb_pixels;
  DecoderEmitHook emit_mb_pixels;
  DecoderMacroblockCallback on_macroblock;
  void* macroblock_user;
  int32_t parse_only;
  DecoderPredFn pred_block;
  uint8_t* hook_planes[3];
  int32_t hook_strides[3];
  int32_t fault_flag;
  int32_t sequence_seen;
  int32_t gop_seen;
  int32_t mpeg2;
  void* frame_block[3];  // frame 1's, frame 0's, frame 2's
  int32_t stride[3];
  int32_t luma_width, luma_height;
  int32_t chroma_width, chroma_height;
  int32_t blocks_per_mb;
  int32_t second_field;
  int32_t mb_width, mb_height;
  int32_t horizontal_size, vertical_size;
  int32_t aspect_ratio_information, frame_rate_code, bit_rate_value, vbv_buffer_size,
      constrained_parameters_flag;
  int32_t load_intra_quantiser_matrix, load_non_intra_quantiser_matrix,
      load_chroma_intra_quantiser_matrix, load_chroma_non_intra_quantiser_matrix;
  int32_t intra_quantiser_matrix[64], non_intra_quantiser_matrix[64],
      chroma_intra_quantiser_matrix[64], chroma_non_intra_quantiser_matrix[64];
  int32_t drop_frame_flag, time_code_hours, time_code_minutes, time_code_seconds,
      time_code_pictures, closed_gop, broken_link;
  int32_t profile_and_level_indication, progressive_sequence, chroma_format, low_delay,
      frame_rate_extension_n, frame_rate_extension_d;
  int32_t video_format, colour_description, colour_primaries, transfer_characteristics,
      matrix_coefficients, display_horizontal_size, display_vertical_size;
  int32_t temporal_reference, picture_coding_type, coded_picture_type, vbv_delay,
      full_pel_forward_vector, forward_f_code, full_pel_backward_vector, backward_f_code;
  int32_t f_code[2][2];
  int32_t intra_dc_precision, picture_structure, top_field_first, frame_pred_frame_dct,
      concealment_motion_vectors, intra_vlc_format, repeat_first_field, chroma_420_type,
      progressive_frame, composite_display_flag, v_axis, field_sequence, subcarrier,
      burst_amplitude, subcarrier_phase;
  int32_t frame_centre_offsets;
  int32_t frame_centre_horizontal_offset[3], frame_centre_vertical_offset[3];
  int32_t copyright_flag, copyright_identifier, original_or_copy, copyright_number_1,
      copyright_number_2, copyright_number_3;
  int32_t q_scale_type, alternate_scan;
  int32_t quantiser_scale;
  int32_t intra_slice;
  int32_t p_since_i;
  DecoderBitReader reader;
  DecoderAllocFn mem_alloc;
  DecoderFreeFn mem_free;
  int32_t store_b_frames;
  DecoderFrame frame[3];  // [0] newest reference (I/P target), [1] older, [2] B target
  DecoderFrameView target;
  DecoderIdctFn idct_8x8;

  // The prediction kernel set of this instance (chosen by CPU class at set-up).
  const PredKernelTable* pred_kernels;
  // The sequence the frame store was laid out for; headers in the data that
  // contradict it are refused.
  int32_t store_horizontal_size, store_vertical_size, store_mpeg2, store_progressive_sequence,
      store_chroma_format;
  int32_t sequence_refused;  // bit 0: the last sequence header was refused; bit 1: check pending
  int32_t field_parity;      // picture_structure expected of a second field
  int32_t macroblock_cut;    // the last macroblock tried ran past the end of the data
  uint32_t cpu_flags;        // chooses the prediction kernel set at allocation
  // The last coded macroblock's values that skipped macroblocks reuse, kept
  // here so that a slice continued in a later call decodes as in one call.
  int32_t skip_macroblock_type;
  int32_t skip_field_select[2][2];
  int32_t skip_dmvector[2];
  int32_t bits_baseline;     // reader bits_consumed at the last macroblock report
  int32_t resume_skip_bits;  // bits of the first returned byte already consumed (in a slice)
};

struct DecoderParseState {
  int32_t status;
  int32_t stop_before;
  int32_t skip_headers;
  int32_t signal_mask;
  int32_t drop_level;
  int32_t decode_current;
  int32_t mode;
  int32_t mb_count;
  int32_t slice_code;
  int32_t slice_vertical_extension;
  int32_t mb_address;
  int32_t PMV[2][2][2];
  int32_t dc_dct_pred[3];
  // Where the next slice must begin: the slices of a picture (or field)
  // cover it in order, each from where the one before ended.
  int32_t next_mb_address;
};
static_assert(sizeof(DecoderParseState) == 23 * 4, "the parse state is 23 ints");

// What a picture driver hands the decoder at set-up: its own sequence.
struct DecoderSetup {
  int32_t horizontal_size, vertical_size;
  int32_t mpeg2;
  int32_t progressive_sequence;  // MPEG-2 only
  int32_t chroma_format;         // 1 4:2:0, 2 4:2:2, 3 4:4:4; MPEG-2 only
  int32_t fieldpic;              // nonzero: pictures are coded as fields
  uint32_t cpu_flags;            // CPU_MMX with CPU_SSE2 selects the MMX-class inverse transform
  uint8_t load_matrix[4];        // intra, non-intra, chroma intra, chroma non-intra
  int16_t matrix[4][64];         // raster order, same order as load_matrix
  DecoderAllocFn mem_alloc;      // frame-store allocator and its release; null: the C heap
  DecoderFreeFn mem_free;
};

void init_decoder(DecoderContext* dec, DecoderParseState* ps);
// Before every picture: status 0, stop_before 0, skip_headers DEC_SLICE,
// signal_mask DEC_PICTURE_DONE, drop_level 0, store_b_frames 1, hooks.
void reset_decoder_picture(DecoderContext* dec, DecoderParseState* ps);
void reset_decoder_frames(DecoderContext* dec, DecoderParseState* ps);
// Frame-store geometry from the sequence fields, the prediction member and the
// three frame blocks. 0, or 1 when an allocation failed (nothing is then kept).
int32_t alloc_decoder_frames(DecoderContext* dec, DecoderParseState* ps);
void* alloc_decoder_frame(uint8_t* planes[3], int32_t luma_size, int32_t chroma_size,
                          DecoderAllocFn alloc);
void free_decoder_frames(DecoderContext* dec);
void destroy_decoder(DecoderContext* dec, DecoderParseState* ps);
// The picture driver's set-up on first use: init_decoder, the inverse
// transform by CPU class, the sequence values and matrices, the frame store.
// 0, or 2 when the sequence is unusable or the frame store cannot be
// allocated (the context is then destroyed again).
int32_t setup_decoder(DecoderContext* dec, DecoderParseState* ps, const DecoderSetup* setup);

void no_mb_pixels(void* planes, void* strides, int32_t x, int32_t y, const uint8_t* samples);
void no_emit_mb_pixels(void* planes, void* strides, int32_t x, int32_t y,
                       uint8_t* const frame_planes[3], const int32_t frame_strides[3],
                       DecoderPixelHook hook);

// Walks the start codes of *data (*size bytes): headers, frame arrangement,
// slices. Returns 0 when a picture was finished, DECODE_SEQUENCE_END,
// DECODE_NEED_DATA (no start code, or fewer than 262 bytes after one, or a
// slice's first address not yet available) or SLICE_NEED_DATA (fewer than 769
// bytes before a macroblock, and the limit did not end the picture). A slice
// that runs short within the last `limit` bytes ends the picture.
// On return *data/*size give the bytes not yet consumed. A call that returns
// DECODE_NEED_DATA or SLICE_NEED_DATA may be continued: call again with a
// buffer that begins with those bytes followed by more data.
int32_t decode_picture(DecoderContext* dec, DecoderParseState* ps, const uint8_t** data,
                       int32_t* size, int32_t limit);

}  // namespace tarnenc
