/*
 * tarnenc: MPEG-1 / MPEG-2 video elementary stream encoder.
 *
 * The whole public surface of libtarnenc.so (tarnenc.dll on Windows): sixteen
 * functions with C linkage and the records a host exchanges with them. Usable
 * from C99 and C++. On Windows every function and callback uses the C calling
 * convention (cdecl); the DLL exports by name and by fixed ordinals.
 *
 * Typical sequence (error handling shortened):
 *
 *   mpeg_v_settings s;
 *   tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);        // DVD-Video, PAL
 *   tarnEncPerformance(&s, 0, 16);                      // speed/quality level
 *   EncoderContext* enc = tarnEncNew(my_get_rc, &s, 0, -1, 0, 0);
 *   if (enc && tarnEncInit(enc, &my_stream, 0, NULL) == 0)
 *     while (have_frame())
 *       if (tarnEncPutFrame(enc, pixels, stride, w, h, fourcc, 0, NULL) != 0) break;
 *   if (enc) { tarnEncDone(enc, 0); tarnEncFree(enc); }
 *
 * Threads: every export runs on the caller's thread; the calls of one instance
 * must not overlap. The host's callbacks (printers, bufstream operations,
 * per-frame hooks) are called from the library's own threads as well, possibly
 * at the same time, and must be safe for that.
 *
 * Integers are 32-bit. Records exchanged as bytes (mpeg_v_settings) have a fixed
 * packed layout; records holding pointers keep their word order with pointers
 * of the native width.
 */
#ifndef TARNENC_TARNENC_H
#define TARNENC_TARNENC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TARNENC_EXPORT /* tarnenc.dll exports by its module definition file */
#elif defined(__GNUC__)
#define TARNENC_EXPORT __attribute__((visibility("default")))
#else
#define TARNENC_EXPORT
#endif

/* Compile-time layout checks, in C++, C11 and plain C99 alike. */
#ifdef __cplusplus
#define TARNENC_LAYOUT_CHECK(cond, tag) static_assert(cond, #tag)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TARNENC_LAYOUT_CHECK(cond, tag) _Static_assert(cond, #tag)
#else
#define TARNENC_LAYOUT_CHECK(cond, tag) typedef char tarnenc_layout_check_##tag[(cond) ? 1 : -1]
#endif

/* ---------------------------------------------------------------------------
 * Host services
 * ------------------------------------------------------------------------- */

/* The encoder instance; opaque to the host. */
typedef struct EncoderContext EncoderContext;

/* Resolver of host services: returns the function for a name, or NULL to let
 * the library use its built-in one. Names asked and the signature expected of
 * the answer: "malloc" (TarnMallocFn), "free" (TarnFreeFn), "err_printf",
 * "wrn_printf", "inf_printf", "prg_printf" (TarnPrintfFn), "dbg_printf"
 * (TarnDbgPrintfFn). The validation exports ask only for "err_printf".
 * Printed messages are single lines without a trailing line feed. */
typedef void* (*GetRcCallback)(const char* name);

typedef void* (*TarnMallocFn)(size_t size);
typedef void (*TarnFreeFn)(void* block);
/* printf-style printer; the result is ignored. May be called from any thread. */
typedef int (*TarnPrintfFn)(const char* format, ...);
/* Debug printer: prints when the user's "Trace" level is at least `level`. */
typedef int (*TarnDbgPrintfFn)(EncoderContext* ctx, int32_t level, const char* format, ...);

/* ---------------------------------------------------------------------------
 * Output stream
 * ------------------------------------------------------------------------- */

/* The host's output stream: nine operations, then five words. Every operation
 * takes the stream itself first. The encoder calls only chunk_size, reserve,
 * commit and notify on the host's stream, from the thread that codes pictures
 * (the encoder thread, or the put caller when multithreading is off); it never
 * finishes or frees it. */
typedef struct bufstream bufstream;
struct bufstream {
  int32_t (*space_left)(bufstream* bs);           /* bytes free in the current chunk */
  uint8_t* (*reserve)(bufstream* bs, uint32_t n); /* n writable bytes, or NULL */
  int32_t (*commit)(bufstream* bs, uint32_t n);   /* bytes accepted (n when all went well) */
  int32_t (*write_bytes)(bufstream* bs, const void* src, int32_t n); /* n, or 0 */
  int32_t (*chunk_size)(bufstream* bs); /* size of the chunks to reserve; constant */
  /* Start codes, picture ends, statistics records and multipass commands. */
  int32_t (*notify)(bufstream* bs, int32_t offset, uint32_t id, void* info, int32_t info_size);
  int32_t (*aux_query)(bufstream* bs);
  void (*finish)(bufstream* bs, int32_t abort); /* hand over what is pending, release buffers */
  void (*free_stream)(bufstream* bs);           /* release the object */
  void* chain_object;
  int32_t (*chain_hook)(void* chain_object);
  int32_t stream_state;
  int32_t (*aux_hook)(bufstream* bs);
  void* private_state;
};

/* notify ids besides the start codes 0x100..0x1B8 themselves */
#define NOTIFY_PICTURE_END 0xf0001u
#define NOTIFY_UNIT_END_TAGGED 0xf0002u
#define NOTIFY_GOP_START 0xf0008u
#define NOTIFY_QUERY_TOTAL 0xf0010u
#define NOTIFY_STREAM_RECORD 0xf000000u
/* NOTIFY_FRAME_STATS: 128 bytes after every coded frame, little-endian. 32-bit
 * words: 0 frames put, 1 frames coded, then counted since Init: 2 pre-encoded
 * pictures written through, 3 pre-encoded pictures coded afresh, 4 frames that
 * repeat the frame before them because their pre-encoded picture could not be
 * used. Doubles from byte 24: average bit rate, (32 unused), PSNR Y/Cb/Cr of
 * the frame, (64 unused), average PSNR Y/Cb/Cr and over all planes, quantiser
 * minimum, maximum and average of the frame. */
#define NOTIFY_FRAME_STATS 0xf000001u
#define NOTIFY_VBV_FULLNESS 0xf000002u
#define NOTIFY_START_TAGGED 0xfff00000u

/* Multipass store commands, sent through notify with the file index as offset;
 * 0 answers success. */
#define MP_OPEN_WRITE 0x100001u
#define MP_OPEN_READ 0x100002u
#define MP_CLOSE 0x100003u
#define MP_WRITE 0x100004u
#define MP_READ 0x100005u
#define MP_REWIND 0x100006u
#define MP_DELETE 0x100007u
#define MP_DELETE_ON_DONE 0x100008u
#define MP_SIZE 0x100009u

/* ---------------------------------------------------------------------------
 * Settings record
 * ------------------------------------------------------------------------- */

/* Motion search ranges and f_codes for one picture distance: [0] P pictures,
 * [k] the k-th B picture of a group. Ranges in pixels. */
typedef struct MotionData {
  int32_t forw_hor_f_code;
  int32_t forw_vert_f_code;
  int32_t sxf;
  int32_t syf;
  int32_t back_hor_f_code;
  int32_t back_vert_f_code;
  int32_t sxb;
  int32_t syb;
} MotionData;

#pragma pack(push, 1)
/* The settings record: 877 bytes, packed, little-endian. Owned by the host;
 * tarnEncNew copies it. Bit rates in bits per second; vbv_buffer_size in units
 * of 16384 bits. */
typedef struct mpeg_v_settings {
  int32_t video_type;  /* VideoType; 0, 1, 13, 15 are MPEG-1 */
  int32_t pulldown;    /* 0 none, 1 3:2, 2 2:3, 4 3:2p, 5 2:3p, 6 2:2, 7 2:2p */
  int32_t constrained; /* MPEG-1 constrained_parameters_flag */
  int32_t N;           /* GOP length */
  int32_t M;           /* anchor distance */
  int32_t drop_frame_timecode;
  int32_t frame_number_base;
  int32_t closed_gop_period; /* every how many GOPs one is closed; 0 only the first */
  int32_t line_double;
  int32_t drop_period;     /* drop one input frame per this many; 0 never */
  uint32_t settings_flags; /* SETTINGS_* bits */
  int32_t fieldpic;        /* ignored: field pictures are never coded */
  int32_t aspect_ratio;
  int32_t frame_rate_code; /* 1..8 */
  double frame_rate;
  double bit_rate; /* CBR rate */
  double max_bit_rate;
  int32_t max_quant;       /* packed I/P/B maximum quantisers; below 1 means 31 */
  int32_t vbv_buffer_size; /* 0 or less: default by type, profile and level */
  int32_t bitrate_mode;    /* 1 CBR, 2 CQT, 3 CQT strict, other: VBR when avg_bit_rate != 0 */
  int32_t cqt_quant;       /* packed constant quantisers */
  int32_t write_sequence_header;
  int32_t write_sequence_end_code;
  int32_t profile; /* 1 high, 4 main, 5 simple, 7 4:2:2 */
  int32_t level;   /* 4 high, 6 high-1440, 8 main, 10 low */
  int32_t progressive_sequence;
  int32_t chroma_format; /* 1 4:2:0, 2 4:2:2, 3 4:4:4 */
  int32_t min_gop_distance;
  MotionData motion_data[8];
  uint8_t reserved_17c[12];
  int32_t video_format;
  int32_t color_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t display_horizontal_size;
  int32_t display_vertical_size;
  int32_t display_extension;
  int32_t smoothing_level;
  int32_t target_reduction;      /* percent */
  int32_t load_intra_matrix;     /* bit 0 luma, bit 1 chroma */
  int32_t load_non_intra_matrix; /* bit 0 luma, bit 1 chroma */
  int32_t intra_dc_precision;    /* 0..3; -1 means 0 */
  int32_t topfirst;
  int32_t frame_pred_dct_tab[3]; /* per picture type I, P, B */
  int32_t conceal_tab[3];
  int32_t qscale_tab[3];
  int32_t intravlc_tab[3];
  int32_t altscan_tab[3];
  int32_t repeat_first_field;
  int32_t progressive_frame;
  int32_t spare_words[3]; /* carried into the instance, not used */
  int32_t r;              /* rate-control reaction; 0 means 200 */
  int32_t d0i;            /* initial virtual-buffer fullness, percent; 0 means 100 */
  int32_t d0p;
  int32_t d0b;
  int32_t avg_act;
  int32_t fixed_vbv_delay;
  int32_t initial_vbv_level;
  int32_t stuffing_level;
  uint8_t intra_matrix[64]; /* row by row, not zigzag */
  uint8_t non_intra_matrix[64];
  uint8_t chroma_intra_matrix[64];
  uint8_t chroma_non_intra_matrix[64];
  uint8_t motion_search_mode;  /* search mode * 2 + half-pel bit */
  int32_t size_alignment_log2; /* 1..10; other values: 1 byte */
  int32_t svcd_user_blocks;
  double avg_bit_rate;
  double min_bit_rate;
  int32_t quality_report_level;
  int32_t reserved_349;
  int32_t me_setting; /* 0 means 1 */
  int32_t strength_level;
  int32_t reserved_355;
  int32_t picture_display_extension;
  int32_t frame_centre_horizontal_offset; /* 1/16 pixel */
  int32_t frame_centre_vertical_offset;   /* 1/16 line */
  int32_t horizontal_size;
  int32_t vertical_size;
} mpeg_v_settings;
#pragma pack(pop)

#define TARNENC_SETTINGS_AT(field, off) \
  TARNENC_LAYOUT_CHECK(offsetof(mpeg_v_settings, field) == (off), settings_##field)
TARNENC_LAYOUT_CHECK(sizeof(mpeg_v_settings) == 877, settings_size);
TARNENC_LAYOUT_CHECK(sizeof(MotionData) == 32, motion_data_size);
TARNENC_SETTINGS_AT(video_type, 0x000);
TARNENC_SETTINGS_AT(pulldown, 0x004);
TARNENC_SETTINGS_AT(constrained, 0x008);
TARNENC_SETTINGS_AT(N, 0x00C);
TARNENC_SETTINGS_AT(M, 0x010);
TARNENC_SETTINGS_AT(drop_frame_timecode, 0x014);
TARNENC_SETTINGS_AT(frame_number_base, 0x018);
TARNENC_SETTINGS_AT(closed_gop_period, 0x01C);
TARNENC_SETTINGS_AT(line_double, 0x020);
TARNENC_SETTINGS_AT(drop_period, 0x024);
TARNENC_SETTINGS_AT(settings_flags, 0x028);
TARNENC_SETTINGS_AT(fieldpic, 0x02C);
TARNENC_SETTINGS_AT(aspect_ratio, 0x030);
TARNENC_SETTINGS_AT(frame_rate_code, 0x034);
TARNENC_SETTINGS_AT(frame_rate, 0x038);
TARNENC_SETTINGS_AT(bit_rate, 0x040);
TARNENC_SETTINGS_AT(max_bit_rate, 0x048);
TARNENC_SETTINGS_AT(max_quant, 0x050);
TARNENC_SETTINGS_AT(vbv_buffer_size, 0x054);
TARNENC_SETTINGS_AT(bitrate_mode, 0x058);
TARNENC_SETTINGS_AT(cqt_quant, 0x05C);
TARNENC_SETTINGS_AT(write_sequence_header, 0x060);
TARNENC_SETTINGS_AT(write_sequence_end_code, 0x064);
TARNENC_SETTINGS_AT(profile, 0x068);
TARNENC_SETTINGS_AT(level, 0x06C);
TARNENC_SETTINGS_AT(progressive_sequence, 0x070);
TARNENC_SETTINGS_AT(chroma_format, 0x074);
TARNENC_SETTINGS_AT(min_gop_distance, 0x078);
TARNENC_SETTINGS_AT(motion_data, 0x07C);
TARNENC_SETTINGS_AT(reserved_17c, 0x17C);
TARNENC_SETTINGS_AT(video_format, 0x188);
TARNENC_SETTINGS_AT(color_primaries, 0x18C);
TARNENC_SETTINGS_AT(transfer_characteristics, 0x190);
TARNENC_SETTINGS_AT(matrix_coefficients, 0x194);
TARNENC_SETTINGS_AT(display_horizontal_size, 0x198);
TARNENC_SETTINGS_AT(display_vertical_size, 0x19C);
TARNENC_SETTINGS_AT(display_extension, 0x1A0);
TARNENC_SETTINGS_AT(smoothing_level, 0x1A4);
TARNENC_SETTINGS_AT(target_reduction, 0x1A8);
TARNENC_SETTINGS_AT(load_intra_matrix, 0x1AC);
TARNENC_SETTINGS_AT(load_non_intra_matrix, 0x1B0);
TARNENC_SETTINGS_AT(intra_dc_precision, 0x1B4);
TARNENC_SETTINGS_AT(topfirst, 0x1B8);
TARNENC_SETTINGS_AT(frame_pred_dct_tab, 0x1BC);
TARNENC_SETTINGS_AT(conceal_tab, 0x1C8);
TARNENC_SETTINGS_AT(qscale_tab, 0x1D4);
TARNENC_SETTINGS_AT(intravlc_tab, 0x1E0);
TARNENC_SETTINGS_AT(altscan_tab, 0x1EC);
TARNENC_SETTINGS_AT(repeat_first_field, 0x1F8);
TARNENC_SETTINGS_AT(progressive_frame, 0x1FC);
TARNENC_SETTINGS_AT(spare_words, 0x200);
TARNENC_SETTINGS_AT(r, 0x20C);
TARNENC_SETTINGS_AT(d0i, 0x210);
TARNENC_SETTINGS_AT(d0p, 0x214);
TARNENC_SETTINGS_AT(d0b, 0x218);
TARNENC_SETTINGS_AT(avg_act, 0x21C);
TARNENC_SETTINGS_AT(fixed_vbv_delay, 0x220);
TARNENC_SETTINGS_AT(initial_vbv_level, 0x224);
TARNENC_SETTINGS_AT(stuffing_level, 0x228);
TARNENC_SETTINGS_AT(intra_matrix, 0x22C);
TARNENC_SETTINGS_AT(non_intra_matrix, 0x26C);
TARNENC_SETTINGS_AT(chroma_intra_matrix, 0x2AC);
TARNENC_SETTINGS_AT(chroma_non_intra_matrix, 0x2EC);
TARNENC_SETTINGS_AT(motion_search_mode, 0x32C);
TARNENC_SETTINGS_AT(size_alignment_log2, 0x32D);
TARNENC_SETTINGS_AT(svcd_user_blocks, 0x331);
TARNENC_SETTINGS_AT(avg_bit_rate, 0x335);
TARNENC_SETTINGS_AT(min_bit_rate, 0x33D);
TARNENC_SETTINGS_AT(quality_report_level, 0x345);
TARNENC_SETTINGS_AT(reserved_349, 0x349);
TARNENC_SETTINGS_AT(me_setting, 0x34D);
TARNENC_SETTINGS_AT(strength_level, 0x351);
TARNENC_SETTINGS_AT(reserved_355, 0x355);
TARNENC_SETTINGS_AT(picture_display_extension, 0x359);
TARNENC_SETTINGS_AT(frame_centre_horizontal_offset, 0x35D);
TARNENC_SETTINGS_AT(frame_centre_vertical_offset, 0x361);
TARNENC_SETTINGS_AT(horizontal_size, 0x365);
TARNENC_SETTINGS_AT(vertical_size, 0x369);

/* settings_flags bits */
#define SETTINGS_STATS_FLAG 0x10u
#define SETTINGS_THUMBNAIL_ANALYSIS 0x20u
#define SETTINGS_GOP_START_LATER 0x40u
#define SETTINGS_GOP_START_FIRST 0x80u
#define SETTINGS_ADAPTIVE_DENOISE 0x100u
#define SETTINGS_STUDIO_RANGE_INPUT 0x200u
#define SETTINGS_HISTOGRAM_ANALYSIS 0x800u
#define SETTINGS_VOBU_VERIFIER 0x10000u
#define SETTINGS_SINGLE_THREADED 0x20000u
#define SETTINGS_INPUT_TOP_FIRST 0x100000u
#define SETTINGS_INPUT_BOTTOM_FIRST 0x200000u
#define SETTINGS_IMX_CONSTANT_SIZE 0x1000000u
#define SETTINGS_TIME_CODE_USER_DATA 0x2000000u
#define SETTINGS_ALLOCATION_VARIANT 0x4000000u

/* VideoType: the stream types known to validation and the presets. */
typedef int32_t VideoType;
#define VIDEO_TYPE_MPEG1 0
#define VIDEO_TYPE_VCD 1
#define VIDEO_TYPE_MPEG2 2
#define VIDEO_TYPE_SVCD 3
#define VIDEO_TYPE_DVD 4
#define VIDEO_TYPE_DVB 8
#define VIDEO_TYPE_MICROMV 9
#define VIDEO_TYPE_DVHS 10
#define VIDEO_TYPE_ATSC 11
#define VIDEO_TYPE_ATSC_HDR 12
#define VIDEO_TYPE_DVD_MPEG1 13
#define VIDEO_TYPE_DVD_VR 14
#define VIDEO_TYPE_DVD_VR_MPEG1 15
#define VIDEO_TYPE_HDV_HD1 18
#define VIDEO_TYPE_HDV_HD2 19
#define VIDEO_TYPE_D10_25 20 /* 20..23: D10 at 25, 30, 40, 50 Mbit/s */
#define VIDEO_TYPE_CABLELABS 24
#define VIDEO_TYPE_HDDVD 25
#define VIDEO_TYPE_BD 26
#define VIDEO_TYPE_BD_HD 27
#define VIDEO_TYPE_D10_MATRIX_25 28 /* 28..31: D10 with forced matrices */
#define VIDEO_TYPE_XDCAM_FIRST 32   /* 32..43: XDCAM */
#define VIDEO_TYPE_XDCAM_LAST 43

/* PresetCode: the second argument of tarnEncDefaults. A code not listed here
 * is taken as the video type itself. */
typedef int32_t PresetCode;
#define TARNENC_PRESET_MPEG1 0
#define TARNENC_PRESET_MPEG2 2
#define TARNENC_PRESET_VCD 0x1000
#define TARNENC_PRESET_SVCD 0x1001
#define TARNENC_PRESET_DVD 0x1010
#define TARNENC_PRESET_DVD_MPEG1 0x1011
#define TARNENC_PRESET_DVD_VR 0x1012
#define TARNENC_PRESET_DVD_VR_MPEG1 0x1013
#define TARNENC_PRESET_TYPE16 0x1014 /* generic values, no name */
#define TARNENC_PRESET_TYPE17 0x1015 /* generic values, no name */
#define TARNENC_PRESET_DVB 0x1020
#define TARNENC_PRESET_MICROMV 0x1021
#define TARNENC_PRESET_DVHS 0x1022
#define TARNENC_PRESET_ATSC 0x1023
#define TARNENC_PRESET_ATSC_HDR 0x1024
#define TARNENC_PRESET_CABLELABS 0x1025
#define TARNENC_PRESET_HDV_HD1 0x1030
#define TARNENC_PRESET_HDV_HD2 0x1031
#define TARNENC_PRESET_D10_25 0x1040
#define TARNENC_PRESET_D10_30 0x1041
#define TARNENC_PRESET_D10_40 0x1042
#define TARNENC_PRESET_D10_50 0x1043
#define TARNENC_PRESET_HDDVD 0x2000
#define TARNENC_PRESET_BD 0x3000
#define TARNENC_PRESET_BD_HD 0x3001
#define TARNENC_PRESET_D10_MATRIX_25 0x10000
#define TARNENC_PRESET_D10_MATRIX_30 0x10001
#define TARNENC_PRESET_D10_MATRIX_40 0x10002
#define TARNENC_PRESET_D10_MATRIX_50 0x10003
#define TARNENC_PRESET_XDCAM_1440_CBR25 0x10100
#define TARNENC_PRESET_XDCAM_1440_VBR17 0x10101
#define TARNENC_PRESET_XDCAM_1440_VBR35 0x10102
#define TARNENC_PRESET_XDCAM_1440_HALF_CBR12 0x10103
#define TARNENC_PRESET_XDCAM_1440_HALF_VBR8 0x10104
#define TARNENC_PRESET_XDCAM_1440_HALF_VBR17 0x10105
#define TARNENC_PRESET_XDCAM_1920_VBR35 0x10110
#define TARNENC_PRESET_XDCAM_1440_CBR25_B 0x10111
#define TARNENC_PRESET_XDCAM_720_VBR35_B 0x10112
#define TARNENC_PRESET_XDCAM_1440_CBR25_C 0x10113
#define TARNENC_PRESET_XDCAM_720_VBR35 0x10114
#define TARNENC_PRESET_XDCAM_422_1920_CBR50 0x10115
#define TARNENC_PRESET_XDCAM_422_720_CBR50 0x10116

/* tarnEncPerformance modes */
#define TARNENC_PERF_SPEED 0 /* level 0..31: speed/quality scale */
#define TARNENC_PERF_SPEED_ALT 1
#define TARNENC_PERF_RANGE 2 /* level is a search range in pixels */

/* ---------------------------------------------------------------------------
 * Settings check
 * ------------------------------------------------------------------------- */

/* CheckOptions */
typedef uint32_t CheckOptions;
#define CHECK_GENERIC_ONLY 0x1u /* stop after the generic rules */
#define CHECK_REPORT_ALL 0x2u   /* print every violation; the first one's code is returned */

/* SettingsErrorCode: 0 valid; 2 NULL record; 0x20000 + n a generic rule;
 * lower nonzero codes are preset rules (0x100 VideoCD ... 0x19500 Blu-ray). */
typedef int32_t SettingsErrorCode;
#define TARNENC_SETTINGS_OK 0
#define TARNENC_SETTINGS_NULL 2
#define TARNENC_SETTINGS_GENERIC_BASE 0x20000

/* ---------------------------------------------------------------------------
 * CPU features
 * ------------------------------------------------------------------------- */

/* CpuFeatureFlags */
typedef uint32_t CpuFeatureFlags;
#define CPU_CPUID 0x1u
#define CPU_STD_FEATURES 0x2u
#define CPU_EXT_FEATURES 0x4u
#define CPU_TSC 0x10u
#define CPU_MMX 0x20u
#define CPU_CMOV 0x40u
#define CPU_3DNOW 0x80u
#define CPU_3DNOWEXT 0x100u
#define CPU_MMXEXT 0x200u
#define CPU_SSE 0x400u
#define CPU_K6_MTRR 0x800u
#define CPU_MTRR 0x1000u
#define CPU_SSE2 0x2000u
#define CPU_HT 0x4000u
#define CPU_SSE3 0x8000u

/* cpu_mode argument of tarnEncNew */
#define TARNENC_CPU_DETECT (-1)
#define TARNENC_CPU_PLAIN 0
#define TARNENC_CPU_MMX 1
#define TARNENC_CPU_3DNOW 2
#define TARNENC_CPU_SSE 3
#define TARNENC_CPU_3DNOWEXT 4
#define TARNENC_CPU_SSE2 5

/* ---------------------------------------------------------------------------
 * Frames
 * ------------------------------------------------------------------------- */

/* Four-character codes: first letter in the low byte. */
#define TARNENC_FOURCC(a, b, c, d)                                                           \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))
#define TARNENC_FOURCC_BGR4 0x34524742u /* "BGR4": the format of tarnEncPut */

/* A caller-owned frame that receives a converted copy of a picture. The library
 * only ORs OUTPUT_FRAME_* bits into flags, from its encoder thread, with a
 * release store made after the pixels are written. A host that polls flags from
 * another thread reads it with an acquire load (__atomic_load_n(&d->flags,
 * __ATOMIC_ACQUIRE) or an atomic_ref), or waits for the frame's release hook,
 * before it reads the pixels. */
typedef struct OutputFrameDesc {
  int32_t width; /* pixels and rows wanted, at most the picture's; -1: the picture's */
  int32_t height;
  uint32_t fourcc;
  uint32_t flags;
  uint8_t* plane[3];
  void* reserved;
  int32_t stride[3]; /* bytes between rows */
  int32_t reserved2;
} OutputFrameDesc;
#define OUTPUT_FRAME_FILLED 0x20u
#define OUTPUT_FRAME_DONE 0x100u

/* PutFrameFlags: each option flag consumes one element of opt_ptrs, in the
 * order of the bits. */
typedef uint32_t PutFrameFlags;
#define PUT_SKIP_CONTROL 0x0000000fu
#define PUT_TOP_FIELD_FIRST 0x00000010u
#define PUT_BOTTOM_FIELD_FIRST 0x00000020u
#define PUT_REPEAT_FRAME 0x00000100u
#define PUT_HORIZONTAL_FILTER 0x00000200u
#define PUT_INVERT_STATS_FLAG 0x00000400u
#define PUT_SOURCE_OUT 0x00001000u /* OutputFrameDesc* for the source picture */
#define PUT_RECON_OUT 0x00002000u  /* OutputFrameDesc* for the reconstruction */
#define PUT_CONVERT_ONLY 0x00004000u
#define PUT_USER_DATA 0x00010000u /* FrameUserData* */
#define PUT_SET_VALUE 0x00020000u
#define PUT_RAW_PICTURE 0x00040000u /* RawPictureDesc* of a pre-encoded picture */
#define PUT_PICTURE_REPORT 0x00080000u
#define PUT_ANALYSIS_RECORD 0x00100000u
#define PUT_BUFFER_TARGET 0x01000000u
#define PUT_BUFFER_FLOOR 0x02000000u
#define PUT_STREAM_RECORD 0x10000000u
#define PUT_BITRATE_OVERRIDE 0x20000000u

/* A pre-encoded picture handed over with PUT_RAW_PICTURE: MPEG-1 or MPEG-2
 * video data of the encoder's own size, chroma format and MPEG version, from
 * its picture start code on, with any sequence and GOP headers in front of
 * it. The library copies it during the put. The picture is written through
 * under the encoder's headers where it fits the stream and the decoder-buffer
 * model, else coded afresh from its decode; a picture of another stream is
 * coded from the frame's pixels (buffer), and a frame without pixels whose
 * picture could not be kept repeats the frame before it. */
typedef struct RawPictureDesc {
  uint32_t flags; /* RAW_PICTURE_* */
  int32_t reserved;
  const uint8_t* data;
  int32_t size; /* bytes */
  int32_t tag;
} RawPictureDesc;
/* With INIT_RAW_DECODE_ON_REQUEST: decode this picture (others are only written through). */
#define RAW_PICTURE_DECODE_ALWAYS 0x80000000u
/* With INIT_RAW_DECODE_ON_REQUEST: the I picture opens a closed GOP. */
#define RAW_PICTURE_CLOSED_GOP 0x10u

/* Argument of tarnEncPutFrameV. */
typedef struct PutFrameRecord PutFrameRecord;
struct PutFrameRecord {
  const void* buffer;
  int32_t stride; /* bytes */
  int32_t width;
  int32_t height;
  uint32_t fourcc;
  uint32_t flags; /* PutFrameFlags */
  int32_t reserved;
  void (*release)(
      PutFrameRecord* record); /* called after the put, whatever its result; may be NULL */
};

typedef uint32_t InitOptions;
/* InitOptions (argument of tarnEncInit). Option pointers are consumed in this
 * order: INIT_SKIP_PTR, INIT_MULTIPASS_STORE, INIT_GOP_BREAKS, INIT_START_FRAME;
 * the user-data bits read the element at the current position without
 * consuming it. */
#define INIT_DENOISE 0x2u
#define INIT_SKIP_PTR 0x10u
#define INIT_MULTIPASS_STORE 0x100u /* bufstream-shaped multipass store of the host */
#define INIT_MULTIPASS                                                                            \
  0x800u /* bits 0xf00: 0x800 first pass, 0x900 first pass to the host's store, 0xf00 second pass \
          */
#define INIT_GOP_BREAKS 0x1000u     /* GopBreakList */
#define INIT_START_FRAME 0x2000u    /* StartFrameRecord */
#define INIT_USER_DATA 0x10000u     /* TarnUserDataRecord: after the first sequence header */
#define INIT_USER_DATA_ALT 0x20000u /* TarnUserDataRecord: after every sequence header */
#define INIT_RAW_DECODE_ON_REQUEST 0x10000000u

/* Resume coding from a given picture (INIT_START_FRAME). */
typedef struct StartFrameRecord {
  int32_t reserved0[2];
  int32_t frame_number;     /* F: the frame at which coding resumes */
  int32_t gop_frame_number; /* G: the instance keeps G - F */
  int32_t buffer_level;     /* bits; nonzero: the buffer model starts at size * 16384 - level */
  int32_t reserved5[3];
  OutputFrameDesc picture; /* width, height, fourcc, plane[0], stride[0] are read */
} StartFrameRecord;

/* User data given with INIT_USER_DATA / INIT_USER_DATA_ALT. */
typedef struct TarnUserDataRecord {
  int32_t reserved[2];
  int32_t length; /* bytes */
  const uint8_t* data;
} TarnUserDataRecord;

/* GopBreakList (INIT_GOP_BREAKS): pairs of frame number and flags, ended by
 * the frame number 0xFFFFFFFF. */
typedef struct GopBreakEntry {
  uint32_t frame_number;
  uint32_t flags;
} GopBreakEntry;

#define TARNENC_LAYOUT_AT(type, field, off) \
  TARNENC_LAYOUT_CHECK(offsetof(type, field) == (off), type##_##field)
TARNENC_LAYOUT_AT(OutputFrameDesc, plane, 16);
TARNENC_LAYOUT_AT(OutputFrameDesc, stride, 16 + 4 * sizeof(void*));
TARNENC_LAYOUT_AT(PutFrameRecord, stride, sizeof(void*));
TARNENC_LAYOUT_AT(PutFrameRecord, release, sizeof(void*) == 8 ? 32 : 28);
TARNENC_LAYOUT_AT(StartFrameRecord, picture, 32);
TARNENC_LAYOUT_AT(bufstream, chain_object, 9 * sizeof(void*));
TARNENC_LAYOUT_AT(bufstream, private_state, 13 * sizeof(void*));
TARNENC_LAYOUT_CHECK(sizeof(bufstream) == 14 * sizeof(void*), bufstream_size);

/* With 32-bit pointers (the Windows DLL) every word of these records is 4
 * bytes: they match their word tables exactly. */
#if UINTPTR_MAX == 0xffffffffu
#define TARNENC_LAYOUT_AT32(type, field, off) \
  TARNENC_LAYOUT_CHECK(offsetof(type, field) == (off), type##_##field##_32)
TARNENC_LAYOUT_AT32(bufstream, space_left, 0);
TARNENC_LAYOUT_AT32(bufstream, reserve, 4);
TARNENC_LAYOUT_AT32(bufstream, commit, 8);
TARNENC_LAYOUT_AT32(bufstream, write_bytes, 12);
TARNENC_LAYOUT_AT32(bufstream, chunk_size, 16);
TARNENC_LAYOUT_AT32(bufstream, notify, 20);
TARNENC_LAYOUT_AT32(bufstream, aux_query, 24);
TARNENC_LAYOUT_AT32(bufstream, finish, 28);
TARNENC_LAYOUT_AT32(bufstream, free_stream, 32);
TARNENC_LAYOUT_AT32(bufstream, chain_object, 36);
TARNENC_LAYOUT_AT32(bufstream, chain_hook, 40);
TARNENC_LAYOUT_AT32(bufstream, stream_state, 44);
TARNENC_LAYOUT_AT32(bufstream, aux_hook, 48);
TARNENC_LAYOUT_AT32(bufstream, private_state, 52);
TARNENC_LAYOUT_CHECK(sizeof(bufstream) == 56, bufstream_size_32);
TARNENC_LAYOUT_AT32(PutFrameRecord, buffer, 0);
TARNENC_LAYOUT_AT32(PutFrameRecord, stride, 4);
TARNENC_LAYOUT_AT32(PutFrameRecord, width, 8);
TARNENC_LAYOUT_AT32(PutFrameRecord, height, 12);
TARNENC_LAYOUT_AT32(PutFrameRecord, fourcc, 16);
TARNENC_LAYOUT_AT32(PutFrameRecord, flags, 20);
TARNENC_LAYOUT_AT32(PutFrameRecord, reserved, 24);
TARNENC_LAYOUT_AT32(PutFrameRecord, release, 28);
TARNENC_LAYOUT_CHECK(sizeof(PutFrameRecord) == 32, PutFrameRecord_size_32);
TARNENC_LAYOUT_AT32(OutputFrameDesc, width, 0);
TARNENC_LAYOUT_AT32(OutputFrameDesc, height, 4);
TARNENC_LAYOUT_AT32(OutputFrameDesc, fourcc, 8);
TARNENC_LAYOUT_AT32(OutputFrameDesc, flags, 12);
TARNENC_LAYOUT_AT32(OutputFrameDesc, plane, 16);
TARNENC_LAYOUT_AT32(OutputFrameDesc, reserved, 28);
TARNENC_LAYOUT_AT32(OutputFrameDesc, stride, 32);
TARNENC_LAYOUT_AT32(OutputFrameDesc, reserved2, 44);
TARNENC_LAYOUT_CHECK(sizeof(OutputFrameDesc) == 48, OutputFrameDesc_size_32);
TARNENC_LAYOUT_AT32(StartFrameRecord, frame_number, 8);      /* word 2 */
TARNENC_LAYOUT_AT32(StartFrameRecord, gop_frame_number, 12); /* word 3 */
TARNENC_LAYOUT_AT32(StartFrameRecord, buffer_level, 16);     /* word 4 */
TARNENC_LAYOUT_AT32(StartFrameRecord, picture, 32);          /* words 8..19 */
TARNENC_LAYOUT_CHECK(offsetof(StartFrameRecord, picture.plane) == 48, StartFrameRecord_plane_32);
TARNENC_LAYOUT_CHECK(offsetof(StartFrameRecord, picture.stride) == 64, StartFrameRecord_stride_32);
TARNENC_LAYOUT_CHECK(sizeof(StartFrameRecord) == 80, StartFrameRecord_size_32);
TARNENC_LAYOUT_AT32(TarnUserDataRecord, length, 8);
TARNENC_LAYOUT_AT32(TarnUserDataRecord, data, 12);
TARNENC_LAYOUT_CHECK(sizeof(TarnUserDataRecord) == 16, TarnUserDataRecord_size_32);
#undef TARNENC_LAYOUT_AT32
#endif

/* Extension function of tarnEncGetAPIExt(1): for parameter 3 stores 1 into
 * *value and returns 0; any other parameter or a NULL value returns 1. */
typedef int32_t (*TarnApiExtFn)(int32_t parameter, int32_t* value);

/* ---------------------------------------------------------------------------
 * The exports
 * ------------------------------------------------------------------------- */

/* Fill a settings record for a delivery preset (PresetCode or a VideoType),
 * PAL when pal is nonzero, NTSC otherwise. Returns the preset's display name
 * (static text) or NULL for the types without one. */
TARNENC_EXPORT const char* tarnEncDefaults(mpeg_v_settings* settings, int32_t preset, int32_t pal);

/* Set the motion-search mode and ranges for a speed/quality level (modes 0
 * and 1) or a search range in pixels (mode 2). */
TARNENC_EXPORT void tarnEncPerformance(mpeg_v_settings* settings, int32_t mode, int32_t level);

/* Create an instance from a settings record (copied). get_rc may be NULL.
 * cpu_mode: -1 detect, 0 portable, 1..5 a CPU class. frame_offset is added to
 * picture numbers; user_word is not read. Returns NULL when the
 * allocation fails or the record is NULL or refused (a message is printed).
 * Release with tarnEncFree. */
TARNENC_EXPORT EncoderContext* tarnEncNew(GetRcCallback get_rc, mpeg_v_settings* settings,
                                          int32_t reserved, int32_t cpu_mode, int32_t frame_offset,
                                          int32_t user_word);

/* Attach the output stream (owned by the host, must outlive tarnEncDone) and
 * start the encoder. options: INIT_* bits; opt_ptrs: their option pointers.
 * Returns 0, or 2 after an error (message printed); the instance must still be
 * finished with tarnEncDone and tarnEncFree. A second tarnEncInit before
 * tarnEncDone is refused (2, message; the running encoder goes on). After
 * tarnEncDone, tarnEncInit starts a new sequence on the instance exactly as on
 * one just made by tarnEncNew from the same record: the same frames give the
 * same bytes. */
TARNENC_EXPORT int32_t tarnEncInit(EncoderContext* ctx, bufstream* stream, uint32_t options,
                                   void** opt_ptrs);

/* Finish: code what is queued, end the sequence, print the report, stop the
 * threads, release the buffers. abort nonzero stops without coding more.
 * Returns 0; 2 for a NULL instance, or when the output stream refused a write
 * or a commit while the last pictures and the sequence end were written (the
 * stream is incomplete; message printed). A failure that a put or tarnEncInit
 * already answered is not answered again. A second tarnEncDone does nothing
 * and returns 0. */
TARNENC_EXPORT int32_t tarnEncDone(EncoderContext* ctx, int32_t abort);

/* Release an instance; NULL is ignored. Without tarnEncDone after tarnEncInit
 * it first finishes the instance as tarnEncDone(ctx, 1) would (no more frames
 * are coded, the threads stop, the buffers are released). */
TARNENC_EXPORT void tarnEncFree(EncoderContext* ctx);

/* Hand over one frame: pixels in the format of fourcc, stride in bytes.
 * flags: PUT_* bits, opt_ptrs their option pointers (may be NULL). Returns 0,
 * 2 after an error, -1 after an abort. The buffer may be reused on return.
 * Unless the frame is a repeat (PUT_REPEAT_FRAME) or pre-encoded
 * (PUT_RAW_PICTURE), a NULL buffer, a width or height of 0 or less, a code the
 * converter does not read, or a planar code ("I420", "YV12", "YV16") with a
 * stride of 0 or less is refused: 2 and a message, nothing is queued. Packed
 * codes may have a negative stride (bottom-up rows, buffer = the top row). */
TARNENC_EXPORT int32_t tarnEncPutFrame(EncoderContext* ctx, const void* buffer, int32_t stride,
                                       int32_t width, int32_t height, uint32_t fourcc,
                                       uint32_t flags, void** opt_ptrs);

/* Hand over one 32-bit "BGR4" frame of the instance's size. Its rows are
 * coded_width x 4 bytes apart, the width rounded up to a multiple of 16: the
 * buffer holds (height - 1) x that + width x 4 bytes. Hosts whose rows are
 * width x 4 bytes apart use tarnEncPutFrame. */
TARNENC_EXPORT int32_t tarnEncPut(EncoderContext* ctx, const void* buffer);

/* tarnEncPutFrame from a record; the record's release hook is called after. */
TARNENC_EXPORT int32_t tarnEncPutFrameV(EncoderContext* ctx, PutFrameRecord* record,
                                        void** opt_ptrs);

/* Most bits counted in one rate window of about a second (after tarnEncDone:
 * the average bit rate when no window was counted). ctx must not be NULL. */
TARNENC_EXPORT int32_t tarnEncGetMaxBitrate(EncoderContext* ctx);

/* Check a settings record; messages go to get_rc's "err_printf" (silent when
 * none). Returns a SettingsErrorCode. */
TARNENC_EXPORT int32_t tarnEncChkSettings(GetRcCallback get_rc, const mpeg_v_settings* settings,
                                          uint32_t options);
/* tarnEncChkSettings without messages and options. */
TARNENC_EXPORT int32_t tarnEncCheckSettings(const mpeg_v_settings* settings);
/* tarnEncChkSettings with options 0. */
TARNENC_EXPORT int32_t tarnEncCheckFirst(GetRcCallback get_rc, const mpeg_v_settings* settings);
/* Always 0: there is no iteration over failures. */
TARNENC_EXPORT int32_t tarnEncCheckNext(void);
/* Always "". */
TARNENC_EXPORT const char* tarnEncGetLastErrString(void);

/* Extension functions: id 1 gives a TarnApiExtFn; other ids NULL. */
TARNENC_EXPORT TarnApiExtFn tarnEncGetAPIExt(int32_t id);

#ifdef __cplusplus
}
#endif

#endif /* TARNENC_TARNENC_H */
