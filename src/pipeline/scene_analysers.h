#pragma once
// Scene-change analysers run on the put caller's thread for every source
// picture and mark scene cuts in its SourceBuffer (scene_cut_type 2, result
// flags in scene_values[0]: bit 0 cut, bit 1 flash; break flags in [1]).
#include <cstddef>
#include <cstdint>

namespace tarnenc {

struct SourceBuffer;
struct AnalysisRecord;

using AnalysisHook = void (*)(AnalysisRecord* record);

// The host's scene-analysis record given with PUT_ANALYSIS_RECORD: int32
// words, word 1 a hook of native pointer width.
struct AnalysisRecord {
  int32_t word0;           // not used
  AnalysisHook hook;       // word 1: called just before the results are stored
  int32_t host_words[2];   // words 2, 3: carried along
  int32_t host_flags;      // word 4: bit 0 the host declares a cut here
  int32_t unused[3];       // words 5..7
  int32_t scene_cut_type;  // word 8 (in and out)
  int32_t break_flags;     // word 9: for the planner
  int32_t result_flags;    // word 10 (out): bit 0 cut, bit 1 flash
  int32_t strength;        // word 11 (out, thumbnail analyser): 0..255
  int32_t reserved[4];     // words 12..15 of the analyser's copy
};
// Word n lies at 4n with 32-bit pointers; with 64-bit ones the hook is padded
// to 8 bytes and moves every later word by 8.
constexpr size_t kAnalysisHookPadding = 2 * sizeof(void*) - 8;
static_assert(offsetof(AnalysisRecord, hook) == sizeof(void*), "word 1 at native width");
static_assert(offsetof(AnalysisRecord, host_flags) == 16 + kAnalysisHookPadding, "word 4");
static_assert(offsetof(AnalysisRecord, scene_cut_type) == 32 + kAnalysisHookPadding, "word 8");
static_assert(offsetof(AnalysisRecord, strength) == 44 + kAnalysisHookPadding, "word 11");
static_assert(sizeof(AnalysisRecord) == 64 + kAnalysisHookPadding, "sixteen words");

using AnalyserAlloc = void* (*)(size_t);
using AnalyserFree = void (*)(void*);

struct ThumbnailEntry {
  uint8_t* thumb;  // one byte per 16x16 block
  SourceBuffer* source;
  AnalysisRecord copy;  // all zero when the picture had no record
};

struct ThumbnailAnalyser {
  AnalyserAlloc malloc_fn;
  AnalyserFree free_fn;
  int32_t write_index, finish_index, current_index;  // ring of four entries
  int32_t blocks_wide, blocks_high;
  int32_t stride, row_step;  // of a thumbnail, both blocks_wide
  ThumbnailEntry entries[4];
};

struct HistogramAnalyser {
  AnalyserAlloc malloc_fn;
  AnalyserFree free_fn;
  int32_t histograms[2][256];
  int32_t current;               // index of the current picture's histogram
  int32_t rel_threshold;         // 256
  int32_t rel_change_threshold;  // 2560
  int32_t abs_threshold;         // (w x h) >> 8
  int32_t avg_diff;              // starts at (w x h) >> 9
  int32_t avg_rel;               // starts at 256
};

ThumbnailAnalyser* create_thumbnail_analyser(int32_t width, int32_t height, AnalyserAlloc alloc,
                                             AnalyserFree release);
void destroy_thumbnail_analyser(ThumbnailAnalyser* a);
HistogramAnalyser* create_histogram_analyser(int32_t width, int32_t height, AnalyserAlloc alloc,
                                             AnalyserFree release);
void destroy_histogram_analyser(HistogramAnalyser* a);

// record and source may be NULL (the end of the stream drains the delay with
// empty entries). pixels: the buffer holds newly converted pixels.
void push_thumbnail(ThumbnailAnalyser* a, const AnalysisRecord* record, SourceBuffer* source,
                    int32_t width, int32_t height, int32_t pixels);
// pixels: the buffer holds newly converted pixels; without them the picture
// repeats its predecessor and is no cut.
void detect_histogram_cut(HistogramAnalyser* a, SourceBuffer* source, int32_t width, int32_t height,
                          int32_t pixels);
// Without an analyser: the host's record is the verdict.
void finish_analysis_entry(AnalysisRecord* record, SourceBuffer* source);

// 0..255; 128 means the average local mismatch equals threshold.
int32_t thumbnail_dissimilarity(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t width,
                                int32_t height, int32_t threshold);

}  // namespace tarnenc

namespace tarnenc {

struct SourceQueue;

enum AnalysisMode : int32_t { ANALYSIS_THUMBNAIL = 2, ANALYSIS_HISTOGRAM = 3 };

// The queue's analyser for its analysis_mode; 0 when that fails (1 also when
// the mode asks for none).
int create_queue_analyser(SourceQueue* q, int32_t width, int32_t height, AnalyserAlloc alloc,
                          AnalyserFree release);
void destroy_queue_analysers(SourceQueue* q);
// A put picture (status: its buffer_status bits); record may be NULL.
void analyse_put_frame(SourceQueue* q, const void* record, SourceBuffer* b, uint32_t status);
// End of the stream: one call per picture still in the analysis delay.
void drain_put_analysis(SourceQueue* q, SourceBuffer* b);

}  // namespace tarnenc
