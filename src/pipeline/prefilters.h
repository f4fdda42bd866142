#pragma once
// Pre-filters of the source pictures (in place in their SourceBuffer, on the
// encoder thread in coded order) and the fill of repeated frames.
#include <cstdint>

struct EncoderContext;

namespace tarnenc {

struct SourceBuffer;

// The 3x3 filters keep two line copies of this many bytes: wider planes are
// not filtered.
constexpr int kPrefilterMaxWidth = 1920;

// Fixed 3x3 smoothing, strength 0..9 (above 9 as 9); rows and columns
// 1 .. size-2, the border unchanged.
void smooth_plane_3x3(uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                      int32_t strength);
// Edge-adaptive 3x3 noise filter: flat neighbourhoods are smoothed, edges
// and texture kept; a higher level filters more.
void denoise_plane_adaptive(uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                            int32_t level);
// [1 6 1]/8 along each of the rows, samples 1 .. width-2.
void filter_rows_121(uint8_t* plane, int32_t stride, int32_t width, int32_t rows);

// Filters the buffer at the ring index once, and fills a repeated frame from
// the nearest earlier frame with pixels. 0, or -1 when a repeat finds none.
int prefilter_source_frame(EncoderContext* ctx, int index);
// The repeated-frame fill alone (as prefilter_source_frame step 2).
int fill_repeated_frame(EncoderContext* ctx, SourceBuffer* buf, int index);

}  // namespace tarnenc
