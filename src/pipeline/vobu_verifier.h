#pragma once
// DVD-Video groups GOPs into video object units of 0.4 to 1.0 seconds. The
// verifier keeps the finished GOP lengths (in pictures) not yet grouped into a
// unit and says whether a GOP may end at a given length.
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

constexpr int kVobuActiveMode = 4;
constexpr int kVobuPendingSlots = 30;

struct VOBU_Verifier {
  int32_t pending[kVobuPendingSlots];  // finished GOP lengths, oldest first
  int32_t count;
  int32_t max_len;   // floor(frame rate): longest unit in pictures
  int32_t min_len;   // ceil(0.4 x frame rate): shortest unit
  int32_t open_len;  // sum of the pending lengths
  int32_t mode;      // 4 = active
};
static_assert(sizeof(VOBU_Verifier) == 35 * 4, "VOBU_Verifier is 35 words");

void vobu_init(VOBU_Verifier* v, double frame_rate, int32_t mode);
void vobu_reset(VOBU_Verifier* v);
// Returns max_len - open_len after grouping, or -1 after reporting "VOBU_Verifier
// error" through report (the instance's error printer; may be null).
int32_t vobu_add_gop(VOBU_Verifier* v, int32_t n, TarnPrintfFn report);
// -1: a GOP of n pictures may not end here; 0 or 1 otherwise.
int32_t vobu_check_gop(const VOBU_Verifier* v, int32_t n);

}  // namespace tarnenc
