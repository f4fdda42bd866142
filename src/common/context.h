// EncoderContext: the one record of an encoder instance. tarnEncNew allocates
// it through the host's allocator and zeroes it, so every field starts at 0
// (NULL pointers, idle workers, empty statistics); it lives until tarnEncFree.
//
// The groups lie in a fixed order, each under a line naming its owner (the
// folder, or the call, that writes it); the records they embed are the shared
// ones of common/. The large buffers and the records of the stages that hold
// their own (rate control: rate/, motion estimation: motion/, the slice coder:
// coding/, the sequencer: pipeline/; pipeline/stage_records.h allocates them)
// are separate allocations, behind pointers; everything else is embedded.
//
// Threads: the put caller (the host's thread in the put exports) writes the
// sequencer's put side (the source queue's, the raw-picture FIFOs', the
// requests waiting for the next queued frame, the frame-drop count-down and
// what it has read of a pre-encoded stream: pipeline/sequencer.h) and
// plane_offset (a convert-only put's temporary frame); it reads the settings
// and the geometry, which start-up wrote before the first put, and the
// atomics fatal_status and abort_flag.
// The encoder thread and the workers read and write the rest without locks,
// ordered by the source queue's and the workers' semaphores.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "common/bit_writer.h"
#include "common/host_services.h"
#include "common/kernel_table.h"
#include "common/mb_info.h"
#include "common/picture_geometry.h"
#include "common/picture_params.h"
#include "common/picture_type.h"
#include "common/planes.h"
#include "common/pred_table.h"
#include "common/quant_tables.h"
#include "common/worker_pool.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct RateControl;      // rate/rate_control.h
struct MotionEstimator;  // motion/motion_estimator.h
struct SliceCoder;       // coding/slice_coder.h
struct Sequencer;        // pipeline/sequencer.h
struct MbInfo;
struct MbPInfo;

// RateControlMode
enum RateControlMode : int32_t {
  RC_CBR = 0,
  RC_CQT = 1,
  RC_VBR = 2,
  RC_CQT_STRICT = 3,
};

// The imported settings (copy_settings; a few adjusted by tarnEncInit).
struct EncoderParams {
  int32_t video_type;
  int32_t pulldown;
  int32_t constrained;
  int32_t N;
  int32_t min_gop_distance;
  int32_t M;
  int32_t anchors_per_gop;  // ceil(N / M), 1 when M is 0

  int32_t frame_offset;  // from tarnEncNew
  int32_t frame_number_base;
  int32_t drop_frame_timecode;

  int32_t fieldpic;
  int32_t closed_gop_period;
  int32_t drop_period;
  int32_t line_double;
  uint32_t settings_flags;
  const GopBreakEntry* gop_breaks;  // from tarnEncInit

  int32_t aspect_ratio;
  int32_t frame_rate_code;
  double frame_rate;
  int32_t time_unit;  // 27 MHz ticks per frame, or the pulldown unit

  int32_t bit_rate;  // bits per second
  int32_t max_bit_rate;
  int32_t min_bit_rate;
  int32_t vbv_buffer_size;  // units of 16384 bits

  int32_t rate_control_mode;  // RateControlMode
  int32_t cqt_quant_i;
  int32_t cqt_quant_p;
  int32_t cqt_quant_b;
  int32_t max_quant_i;
  int32_t max_quant_p;
  int32_t max_quant_b;

  int32_t write_sequence_header;
  int32_t write_sequence_end_code;
  int32_t profile;
  int32_t level;
  int32_t progressive_sequence;
  int32_t chroma_format;  // 1 4:2:0, 2 4:2:2, 3 4:4:4

  MotionData motion_data[8];

  uint8_t load_intra_matrix;
  uint8_t load_non_intra_matrix;
  int16_t intra_matrix[64];  // raster order
  int16_t non_intra_matrix[64];

  int32_t video_format;
  int32_t color_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t display_horizontal_size;
  int32_t display_vertical_size;
  int32_t display_extension;

  int32_t intra_dc_precision;
  int32_t motion_search_mode;
  int32_t noise_level;  // noise_level, weight_strength, me_quant: the settings' strength_level
  int32_t weight_strength;
  int32_t me_quant;
  int32_t denoise_strength;  // set by tarnEncInit
  int32_t me_setting;

  int32_t frame_pred_dct_tab[3];  // per picture type I, P, B
  int32_t qscale_tab[3];
  int32_t intravlc_tab[3];
  int32_t altscan_tab[3];
  int32_t conceal_tab[3];
  int32_t spare_words[3];  // carried from the settings, not used

  int32_t r;
  double d0i;  // fractions (the settings' percentages * 0.01)
  double d0p;
  double d0b;
  double avg_act;
  int32_t fixed_vbv_delay;
  int32_t initial_vbv_level;
  int32_t stuffing_level;
  int32_t size_alignment;  // bytes, a power of two

  int32_t matrices_loaded;  // OR of the four load flags, set at start-up
  uint8_t load_chroma_intra_matrix;
  uint8_t load_chroma_non_intra_matrix;
  int16_t chroma_intra_matrix[64];
  int16_t chroma_non_intra_matrix[64];

  int32_t picture_display_extension;
  int16_t frame_centre_offsets[3][2];  // horizontal, vertical; all three pairs alike

  double rc_param_a;
  double rc_param_b;

  int32_t horizontal_size;
  int32_t vertical_size;
  int32_t repeat_first_field;  // start values of the per-picture flags
  int32_t topfirst;
  int32_t progressive_frame;
  int32_t quality_report_level;
  int32_t target_reduction;
  int32_t smoothing_level;
};

// Cycle-count profile of an instance (kept per instance: two instances never
// mix their counts). start_mark is taken at the end of start-up.
struct CycleProfile {
  uint64_t start_mark;
  uint64_t timer_start;
  uint64_t sum;
  uint64_t calls;
};

// The buffer and rate requests in force for the frame being coded: start-up
// sets the rates from the settings, the picture driver's prepare phase stores
// the frame's own requests (carried in its SourceBuffer, so a request takes
// effect with its frame), and rate control and the planner read them, all on
// the encoder thread.
struct PictureRequests {
  int32_t buffer_target_level;
  int32_t buffer_target_count;
  int32_t buffer_floor_level;
  int32_t buffer_floor_count;
  int32_t override_bit_rate;
  int32_t override_max_bit_rate;
  int32_t override_min_bit_rate;
};

// User data of tarnEncInit, grown on demand.
struct UserDataBuffer {
  uint8_t* data;
  int32_t length;    // bytes in use
  int32_t capacity;  // bytes allocated
};

}  // namespace tarnenc

struct EncoderContext {
  // api/ (tarnEncNew): the CpuFeatureFlags in use and the reported class
  uint32_t cpu_flags;
  int32_t cpu_class;

  // api/ (tarnEncNew): the host's allocator and printers
  tarnenc::HostServices host_services;

  // pipeline/ start-up: the writer headers and pictures go to (bit_writer)
  tarnenc::BitWriter* writer;

  // api/: the imported settings (copy_settings, a few adjusted by tarnEncInit)
  tarnenc::EncoderParams params;

  // rate control's record (rate/rate_control.h), allocated with the context
  tarnenc::RateControl* rate;

  // api/ (tarnEncInit): the multipass mode and its store; the two-pass planner
  // turns a first pass into the second
  int32_t multipass_mode;  // 0 none, 1 first pass, 2 second pass
  uint32_t multipass_submode;
  bufstream* multipass_store;  // the internal store or the host's

  // pipeline/ start-up: the pixel kernels of the processor (kernels/)
  tarnenc::PixelKernelTable kernels;
  // motion estimation's record (motion/motion_estimator.h), allocated with the
  // context: its slots, buffers, band workers and the sums of the last estimation
  tarnenc::MotionEstimator* motion;
  // pipeline/ start-up and motion set-up: block prediction with this
  // instance's PredKernelTable
  tarnenc::PredSetup pred;

  // pipeline/ start-up: the frame-number base of the pictures (the planner's
  // is the sequencer's)
  int32_t picture_frame_offset;  // copy of frame_offset for picture times and time codes

  // derived picture geometry (copy_settings; last_mb_x at start-up)
  tarnenc::PictureGeometry geometry;

  // picture parameters of the picture being coded: the picture driver and the
  // reordering step write them, motion estimation and slice coding read them
  tarnenc::PictureParams picture;
  int64_t start_clock_ns;  // monotonic clock at start-up, for the report's times

  // what the coders and the pass-through writer report of the picture unit
  // they write, read by the picture reports
  uint32_t unit_flags;         // UNIT_* bits of the current picture unit
  uint32_t picture_start_pos;  // byte position of the picture start code
  uint32_t picture_data_pos;   // byte position after the picture header and its user data

  // the slice coder's record (coding/slice_coder.h), allocated with the context
  tarnenc::SliceCoder* slice_coder;

  // motion/ set-up points these at motion's buffers; pipeline/'s reordering
  // step swaps them with the references
  uint8_t* fwd_filtered;  // filtered luma of the forward / backward reference, or null
  uint8_t* bwd_filtered;

  // pipeline/ start-up: the plane sets of the references and predictions (the
  // puts and the source queue take plane_offset for the sets they allocate)
  tarnenc::PlaneSet newframe_planes;
  tarnenc::PlaneSet oldframe_planes;
  tarnenc::PlaneSet auxframe_planes;
  tarnenc::PlaneSet predframe_planes;
  tarnenc::YCbCrPlanes b_recon_planes;
  tarnenc::YCbCrPlanes pred_planes;
  int32_t plane_offset;  // rotating offset of plane sets in their blocks (per instance)

  // pipeline/ start-up allocates the macroblock arrays; motion fills them,
  // coding and rate control read and rewrite them
  tarnenc::MbInfo* mb;
  tarnenc::MbPInfo* mb_P;
  tarnenc::MbInfo* sav_mb;
  tarnenc::MbPInfo* sav_mb_P;

  // the sequencer's (pipeline/sequencer.h, pipeline/ only): the source queue,
  // the planner, the raw-picture FIFOs, the pass-through decoder and what the
  // put caller keeps between puts
  tarnenc::Sequencer* sequencer;

  // api/ (tarnEncInit): the user data the sequence headers carry (coding/
  // writes it)
  tarnenc::UserDataBuffer user_data;
  uint32_t user_data_placement;  // 0x10000 first sequence header, 0x20000 every one

  // pipeline/: the encoder thread's fatal state and, from start-up, the stream kind
  std::atomic<int32_t> fatal_status;  // 2 after a fatal error of the encoder thread
  int32_t mpeg2_stream;

  // the buffer and rate requests in force for the frame being coded
  tarnenc::PictureRequests requests;
  // intra-only D10 pictures and the D10/XDCAM matrices (start-up), and the
  // planner's GOP break length (-1: none)
  uint8_t imx_intra_only;
  uint8_t forced_matrices;
  int32_t break_gop_length;
  std::atomic<int32_t> abort_flag;  // read by the encoder thread

  // api/ (tarnEncInit): how pre-encoded pictures are decoded
  int32_t recon_mode;  // 0 normal, 1 pre-encoded pictures decoded on request
  // pipeline/: the quality sums, the statistics log, the profile and the
  // padding mark of the picture reports
  double picture_psnr[3];
  double mse_sum[3];
  FILE* stats_log;  // closed by shutdown when set
  tarnenc::CycleProfile cycle_profile;
  uint64_t pad_mark;  // bit count of the last zero-byte padding mark
  // coding/ (instance_quant.h): the quantiser tables and their floors
  int32_t intra_quant_floor;
  int32_t non_intra_quant_floor;
  tarnenc::QuantTableSet quant_tables;  // this instance's quantiser tables (common/quant_tables.h)

  // pipeline/ (tarnEncInit) attaches the writer over the host's stream; api/
  // counts the processors
  tarnenc::BitWriter bit_writer;
  int32_t cpu_count;

  // the threads that run the motion and slice bands: entry i runs motion band
  // i (i >= 1) and slice band i
  tarnenc::WorkerPool workers;

  // api/: the instance lifecycle, which of Init, Done and Free may run now,
  // and the record tarnEncNew imported (a restart after Done imports it again)
  int32_t lifecycle_state;  // tarnenc::InstanceState
  int32_t started;          // the last tarnEncInit succeeded: Done answers a later failure
  mpeg_v_settings imported_settings;
};

namespace tarnenc {
enum InstanceState : int32_t {
  INSTANCE_CREATED = 0,   // after tarnEncNew
  INSTANCE_RUNNING = 1,   // tarnEncInit ran (also when it failed): Done comes next
  INSTANCE_FINISHED = 2,  // tarnEncDone ran: only Init (a new sequence) or Free
};
}  // namespace tarnenc
