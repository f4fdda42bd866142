#include "pipeline/vobu_verifier.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tarnenc {

namespace {

bool active(const VOBU_Verifier* v) { return v->mode == kVobuActiveMode; }

// Drops the first k pending lengths.
void remove_front(VOBU_Verifier* v, int k) {
  std::memmove(v->pending, v->pending + k, sizeof(int32_t) * size_t(v->count - k));
  std::memset(v->pending + (v->count - k), 0, sizeof(int32_t) * size_t(k));
  v->count -= k;
}

}  // namespace

void vobu_init(VOBU_Verifier* v, double frame_rate, int32_t mode) {
  v->mode = mode;
  if (!active(v)) return;
  v->min_len = int32_t(std::ceil(frame_rate * 0.4));
  v->max_len = int32_t(std::floor(frame_rate));
}

void vobu_reset(VOBU_Verifier* v) {
  if (!active(v)) return;
  std::memset(v->pending, 0, sizeof v->pending);
  v->count = 0;
  v->open_len = 0;
}

int32_t vobu_add_gop(VOBU_Verifier* v, int32_t n, TarnPrintfFn report) {
  if (!active(v)) return 0;
  if (v->count == kVobuPendingSlots) {
    // More short GOPs pending than slots (only at forced mode 4 with high frame rates):
    // the oldest length leaves the list, the unit it belonged to can no longer be checked.
    remove_front(v, 1);
  }
  v->pending[v->count++] = n;
  int i = 0;
  int64_t s = 0;
  while (i < v->count) {
    const int64_t t = s + v->pending[i];
    if (t > v->max_len) {
      remove_front(v, i);
      if (s < v->min_len) {
        if (report) report("VOBU_Verifier error");
        return -1;  // the shortened list stays; open_len is that of the last good grouping
      }
      i = 0;
      s = 0;
    } else if (t == v->max_len) {
      remove_front(v, i + 1);
      i = 0;
      s = 0;
    } else {
      s = t;
      ++i;
    }
  }
  v->open_len = int32_t(s);
  return v->max_len - v->open_len;
}

int32_t vobu_check_gop(const VOBU_Verifier* v, int32_t n) {
  if (!active(v)) return 0;
  if (n < v->max_len - v->open_len) return 0;
  if (v->open_len < v->min_len) return 1;
  if (n < v->min_len) return -1;
  return n > v->max_len ? 1 : 0;
}

}  // namespace tarnenc
