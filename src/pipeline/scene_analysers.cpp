/*
 * Finds scene cuts in put frames and writes the verdict into each SourceBuffer. analyse_put_frame
 * picks one of three ways: with no analysis delay the host's record decides, the histogram
 * analyser judges at once against the previous picture, and the thumbnail analyser holds pictures
 * in a ring of four and stores a verdict two pushes later, so that a flash can still be told from
 * a cut. At the end of the stream drain_put_analysis pushes empty entries to bring out the waiting
 * verdicts. An analyser must see the pictures in order, as it keeps the history it compares with.
 */
#include "pipeline/scene_analysers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pipeline/source_queue.h"

namespace tarnenc {

namespace {

constexpr int32_t kThumbnailThreshold = 5;

int ring4(int i) { return i & 3; }

void store_verdict(SourceBuffer* sb, const AnalysisRecord& r, bool with_break_flags) {
  sb->scene_cut_type = r.scene_cut_type;
  sb->scene_values[0] = r.result_flags;
  if (with_break_flags) sb->scene_values[1] = r.break_flags;
}

// A host cut (word 4 bit 0, or the result flags' cut bit) of type 0 or 1 becomes a scene cut.
void promote_cut(AnalysisRecord* r, int32_t flags) {
  // The unsigned comparison leaves negative types alone, and a type of 2 or more given by the host
  // is kept.
  if ((flags & 1) && uint32_t(r->scene_cut_type) < 2) r->scene_cut_type = 2;
}

// The thumbnail verdict comes two pushes later, so the hook is then given this copy and not the
// host's own record. Words 5 to 7 and 12 to 15 are not copied.
void copy_host_words(AnalysisRecord* copy, const AnalysisRecord* host) {
  copy->word0 = 0;
  copy->hook = host->hook;
  copy->host_words[0] = host->host_words[0];
  copy->host_words[1] = host->host_words[1];
  copy->host_flags = host->host_flags;
  copy->scene_cut_type = host->scene_cut_type;
  copy->break_flags = host->break_flags;
  copy->result_flags = host->result_flags;
  copy->strength = host->strength;
}

// Measures how far the score lies from the decision point 128, on either side: 255 gives 127 * 255
// + 255 over 128 = 255, 0 gives 128 * 255 + 255 over 129 = 255, and 128 itself gives 1.
int32_t cut_strength(int32_t score) {
  const int32_t d = score - 128;
  return d > 0 ? (d * 255 + 255) / 128 : (-d * 255 + 255) / 129;
}

// Each complete 16x16 block of the luma plane becomes its rounded mean.
void build_thumbnail(uint8_t* thumb, int32_t stride, const SourcePlane& y, int32_t width,
                     int32_t height) {
  // Partial blocks at the right and bottom are not written, although the thumbnail has cells for
  // them: a width of 100 fills 6 of 7 columns.
  for (int32_t by = 0; by < height / 16; ++by) {
    for (int32_t bx = 0; bx < width / 16; ++bx) {
      const uint8_t* p = y.origin + ptrdiff_t(by) * 16 * y.stride + bx * 16;
      uint32_t sum = 0;
      for (int j = 0; j < 16; ++j, p += y.stride)
        for (int i = 0; i < 16; ++i) sum += p[i];
      thumb[by * stride + bx] = uint8_t((sum + 128) >> 8);
    }
  }
}

}  // namespace

ThumbnailAnalyser* create_thumbnail_analyser(int32_t width, int32_t height, AnalyserAlloc alloc,
                                             AnalyserFree release) {
  if (width <= 0 || height <= 0) return nullptr;
  auto* a = static_cast<ThumbnailAnalyser*>(alloc(sizeof(ThumbnailAnalyser)));
  if (!a) return nullptr;
  // Zeroing sets the ring indices to 0 and the thumb pointers to null, so the destroy call after a
  // failed allocation frees only what was obtained.
  std::memset(static_cast<void*>(a), 0, sizeof *a);
  a->malloc_fn = alloc;
  a->free_fn = release;
  a->blocks_wide = (width + 15) / 16;
  a->blocks_high = (height + 15) / 16;
  a->stride = a->row_step = a->blocks_wide;
  const size_t size = size_t(a->blocks_wide) * size_t(a->blocks_high);
  for (ThumbnailEntry& e : a->entries) {
    e.thumb = static_cast<uint8_t*>(alloc(size));
    if (!e.thumb) {
      destroy_thumbnail_analyser(a);
      return nullptr;
    }
    // The first picture may have no pixels and then copies its predecessor's thumbnail, which must
    // hold defined bytes.
    std::memset(e.thumb, 0, size);
  }
  return a;
}

void destroy_thumbnail_analyser(ThumbnailAnalyser* a) {
  if (!a) return;
  for (ThumbnailEntry& e : a->entries)
    if (e.thumb) a->free_fn(e.thumb);
  a->free_fn(a);
}

HistogramAnalyser* create_histogram_analyser(int32_t width, int32_t height, AnalyserAlloc alloc,
                                             AnalyserFree release) {
  if (width <= 0 || height <= 0) return nullptr;
  auto* a = static_cast<HistogramAnalyser*>(alloc(sizeof(HistogramAnalyser)));
  if (!a) return nullptr;
  std::memset(static_cast<void*>(a), 0, sizeof *a);
  a->malloc_fn = alloc;
  a->free_fn = release;
  // For 720x576 the area is 414720, so abs_threshold is 1620 and avg_diff starts at 810. The
  // histogram takes one sample in 64, 6480 here, so the absolute threshold is a quarter of the
  // samples.
  const int64_t area = int64_t(width) * height;
  a->rel_threshold = 256;
  a->rel_change_threshold = 2560;
  a->abs_threshold = int32_t(area >> 8);
  a->avg_diff = int32_t(area >> 9);
  a->avg_rel = 256;
  return a;
}

void destroy_histogram_analyser(HistogramAnalyser* a) {
  if (a) a->free_fn(a);
}

int32_t thumbnail_dissimilarity(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t w,
                                int32_t h, int32_t t) {
  // The two outer cells on each side are not scored, so a size of 4 or less leaves nothing to
  // score and would make the divisor n zero.
  if (uint32_t(w) <= 4 || uint32_t(h) <= 4) return 0;
  uint32_t sa = 0, sb = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      sa += a[y * stride + x];
      sb += b[y * stride + x];
    }
  const uint32_t wh = uint32_t(w) * uint32_t(h);
  // A quarter of each thumbnail's mean, rounded.
  const int32_t ma = int32_t((sa + 2 * wh) / (4 * wh));
  const int32_t mb = int32_t((sb + 2 * wh) / (4 * wh));
  int64_t sum = 0;
  for (int32_t y = 2; y < h - 2; ++y) {
    for (int32_t x = 2; x < w - 2; ++x) {
      // Taking off a quarter of the mean softens a brightness change without hiding it: a uniform
      // rise of 40 still counts as 30.
      const int32_t bc = b[y * stride + x] - mb;
      const int32_t ac = a[y * stride + x] - ma;
      int32_t e1 = 0xFFFF, e2 = 0xFFFF;
      // Each cell looks for its best match in the other thumbnail within 4 cells, 64 luma samples,
      // so moderate motion costs little. Searching both ways and keeping the worse result catches
      // content that appears as well as content that vanishes.
      for (int32_t j = std::max(y - 4, 0); j < std::min(y + 5, h); ++j) {
        for (int32_t i = std::max(x - 4, 0); i < std::min(x + 5, w); ++i) {
          e1 = std::min(e1, std::abs(bc - (a[j * stride + i] - ma)));
          e2 = std::min(e2, std::abs(ac - (b[j * stride + i] - mb)));
        }
      }
      // The cap of 2 * t keeps a few very different cells from deciding the score alone.
      sum += std::min(std::max(e1, e2), 2 * t);
    }
  }
  const int64_t n = int64_t(t) * (w - 4) * (h - 4);
  // An average mismatch of t / 2 scores 128, and one of t or more is clipped to 255. With t = 5
  // the decision point is an average of 2.5.
  const int64_t score = (sum * 256 + n / 2) / n;
  return int32_t(std::min<int64_t>(score, 255));
}

void push_thumbnail(ThumbnailAnalyser* A, const AnalysisRecord* record, SourceBuffer* source,
                    int32_t width, int32_t height, int32_t pixels) {
  const int cur = A->write_index;
  const int prev = ring4(cur - 1);
  A->current_index = cur;
  A->write_index = ring4(cur + 1);
  ThumbnailEntry& E = A->entries[cur];
  if (record)
    copy_host_words(&E.copy, record);
  else
    std::memset(static_cast<void*>(&E.copy), 0, sizeof E.copy);
  E.source = source;

  // Keeps a larger picture from writing past the thumbnail allocated at creation.
  width = std::min(width, 16 * A->blocks_wide);
  height = std::min(height, 16 * A->blocks_high);
  if (source && pixels) {
    build_thumbnail(E.thumb, A->stride, source->planes.plane[0], width, height);
  } else {
    // A repeated or pass-through picture looks like its predecessor.
    std::memcpy(E.thumb, A->entries[prev].thumb, size_t(A->blocks_wide) * size_t(A->blocks_high));
  }

  // Counts the entries not yet finished, this one included. The first push has nothing to compare
  // with, the second compares only, and from the third on the count is 3 and each push finishes
  // one entry.
  const int pending = ring4(A->write_index - A->finish_index);
  if (pending < 2) return;
  const int32_t score =
      source ? thumbnail_dissimilarity(E.thumb, A->entries[prev].thumb, A->stride, A->blocks_wide,
                                       A->blocks_high, kThumbnailThreshold)
             : 0;
  E.copy.strength = cut_strength(score);
  if (score <= 128) {
    E.copy.result_flags = 0;
  } else {
    E.copy.result_flags = 1;
    if (pending == 3) {
      const int32_t score2 =
          thumbnail_dissimilarity(E.thumb, A->entries[ring4(cur - 2)].thumb, A->stride,
                                  A->blocks_wide, A->blocks_high, kThumbnailThreshold);
      if (score2 <= 128) {
        // The picture before was a flash: this one resembles the one before it.
        AnalysisRecord& p = A->entries[prev].copy;
        // The flash is still unfinished, since finish_index points one entry further back, so its
        // cut bit can be turned into the flash bit in time.
        p.result_flags = (p.result_flags & ~1) | 2;
        E.copy.result_flags &= ~1;
      }
    }
  }
  if (pending < 3) return;
  ThumbnailEntry& F = A->entries[A->finish_index];
  // Promotion comes before the hook and the hook before the store, so the hook sees the final type
  // and can still change it.
  promote_cut(&F.copy, F.copy.result_flags);
  if (F.copy.hook) F.copy.hook(&F.copy);
  if (F.source) store_verdict(F.source, F.copy, true);
  A->finish_index = ring4(A->finish_index + 1);
}

void detect_histogram_cut(HistogramAnalyser* A, SourceBuffer* source, int32_t width, int32_t height,
                          int32_t pixels) {
  if (!source) return;
  if (!pixels) {
    // Not newly converted (a repeated frame is filled from its predecessor
    // later): the planes hold no picture of their own, and no cut.
    source->scene_cut_type = 0;
    // Returning before the histograms and averages are touched lets the next real picture be
    // compared with the last real one.
    return;
  }
  int32_t* cur = A->histograms[A->current];
  const int32_t* prev = A->histograms[A->current ^ 1];
  std::memset(cur, 0, sizeof A->histograms[0]);
  const SourcePlane& y = source->planes.plane[0];
  const int32_t samples = (width + 7) / 8;
  for (int32_t r = 0; r < height; r += 8) {
    const uint8_t* row = y.origin + ptrdiff_t(r) * y.stride;
    for (int32_t k = 0; k < samples; ++k) ++cur[row[8 * k]];
  }
  int64_t diff = 0;
  // The darkest 10 and brightest 10 levels are left out of the difference.
  for (int bin = 10; bin <= 245; ++bin) diff += std::abs(cur[bin] - prev[bin]);
  // Deviation from the average in 1024ths, in either direction. A zero average would divide by
  // zero, so any other value then counts as exactly the threshold.
  auto relative = [](int64_t value, int64_t average, int64_t threshold) -> int64_t {
    if (average == 0) return value != average ? threshold : 0;
    return (value > average ? value - average : average - value) * 1024 / average;
  };
  const int64_t rel = relative(diff, A->avg_diff, A->rel_threshold);
  const int64_t rel2 = relative(rel, A->avg_rel, A->rel_change_threshold);
  // All three tests must pass. At the start, with avg_rel 256, rel must reach 896, as (896 - 256)
  // * 1024 / 256 = 2560. The first picture meets an empty histogram, so it is normally marked as a
  // cut.
  source->scene_cut_type = (diff > A->abs_threshold && rel >= 256 && rel2 >= 2560) ? 2 : 0;
  // Updated after the verdict, so a picture is not measured against an average that includes it.
  // The old average weighs three quarters: 800 and a diff of 1200 give 900.
  A->avg_diff = int32_t((3 * int64_t(A->avg_diff) + diff) / 4);
  A->avg_rel = int32_t((3 * int64_t(A->avg_rel) + rel) / 4);
  A->current ^= 1;
}

// Works on the host's own record, so the host sees the results there. The hook runs before the
// values are copied to the buffer and can override them.
void finish_analysis_entry(AnalysisRecord* R, SourceBuffer* source) {
  R->result_flags = R->host_flags;
  promote_cut(R, R->host_flags);
  if (R->hook) R->hook(R);
  source->scene_cut_type = R->scene_cut_type;
  source->scene_values[0] = R->result_flags;
}

}  // namespace tarnenc

namespace tarnenc {

int create_queue_analyser(SourceQueue* q, int32_t width, int32_t height, AnalyserAlloc alloc,
                          AnalyserFree release) {
  q->thumbnail_analyser = q->histogram_analyser = nullptr;
  if (q->analysis_mode == ANALYSIS_THUMBNAIL) {
    q->thumbnail_analyser = create_thumbnail_analyser(width, height, alloc, release);
    return q->thumbnail_analyser != nullptr;
  }
  if (q->analysis_mode == ANALYSIS_HISTOGRAM) {
    q->histogram_analyser = create_histogram_analyser(width, height, alloc, release);
    return q->histogram_analyser != nullptr;
  }
  return 1;
}

void destroy_queue_analysers(SourceQueue* q) {
  destroy_thumbnail_analyser(static_cast<ThumbnailAnalyser*>(q->thumbnail_analyser));
  destroy_histogram_analyser(static_cast<HistogramAnalyser*>(q->histogram_analyser));
  q->thumbnail_analyser = q->histogram_analyser = nullptr;
}

void analyse_put_frame(SourceQueue* q, const void* record, SourceBuffer* b, uint32_t status) {
  auto* r = static_cast<AnalysisRecord*>(const_cast<void*>(record));
  const SourcePlane& y = b->planes.plane[0];
  const int32_t pixels = (status & SRC_PIXELS) ? 1 : 0;
  // Tested before the mode, so without a delay no analyser runs; without a record either, the
  // buffer is left as it is.
  if (q->analysis_delay == 0) {
    if (r) finish_analysis_entry(r, b);
  } else if (q->analysis_mode == ANALYSIS_THUMBNAIL && q->thumbnail_analyser) {
    push_thumbnail(static_cast<ThumbnailAnalyser*>(q->thumbnail_analyser), r, b, y.width, y.height,
                   pixels);
  } else if (q->analysis_mode == ANALYSIS_HISTOGRAM && q->histogram_analyser) {
    detect_histogram_cut(static_cast<HistogramAnalyser*>(q->histogram_analyser), b, y.width,
                         y.height, pixels);
  }
}

void drain_put_analysis(SourceQueue* q, SourceBuffer* b) {
  // The histogram verdict is immediate: the waiting pictures were judged when
  // they were put (judging them again would compare each with a later picture).
  if (q->analysis_delay == 0 || q->analysis_mode != ANALYSIS_THUMBNAIL || !q->thumbnail_analyser)
    return;
  const int32_t w = b ? b->planes.plane[0].width : 0;
  const int32_t h = b ? b->planes.plane[0].height : 0;
  // The empty entry scores 0 and only moves the ring on, so once two pictures are waiting each
  // call stores one verdict.
  push_thumbnail(static_cast<ThumbnailAnalyser*>(q->thumbnail_analyser), nullptr, nullptr, w, h, 0);
}

}  // namespace tarnenc
