// Decisions with field motion: a moving edge sampled per field, the chain of
// the field-vector search, the six B candidates, mode 17's candidate lists,
// neighbour vectors that point anywhere, and decisions kept from pre-encoded
// pictures.
#include "motion/field_decisions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "field_scene.h"
#include "motion/decision_measures.h"
#include "motion_context.h"

using namespace tarnenc;
using namespace motion_test;

namespace {

// The reference shows the object at (0, 0) in both fields; the current frame
// has it 8 pels right and 2 lines down in its top field, 6 pels right and 4
// lines down in its bottom field (an accelerating object): no single frame
// vector predicts both fields, the field vectors do exactly.
struct EdgeCase {
  static constexpr int W = 160, H = 128;
  InterlacedScene scene{W, H, 7};
  Picture ref = scene.frame(0, 0, 0, 0);
  Picture cur = scene.frame(8, 2, 6, 4);
  // Expected field vectors, half pels, vertical stored doubled.
  static constexpr int top_h = -16, top_v = -4, bottom_h = -12, bottom_v = -8;
};

bool interior(int mx, int my) {
  return mx >= 1 && my >= 1 && mx < EdgeCase::W / 16 - 1 && my < EdgeCase::H / 16 - 1;
}

}  // namespace

// Field motion where frame motion fails: every decision of modes 4 to 17 takes
// the exact field vectors (same-parity fields) on the interior, the prediction
// store then equals the current picture there, and the same picture decided
// with frame motion only costs far more.
TEST(FieldDecisions, InterlacedMovingEdgeTakesFieldMotion) {
  EdgeCase c;
  Picture unrelated(EdgeCase::W, EdgeCase::H);
  unrelated.y = smooth_texture(EdgeCase::W, EdgeCase::H, 99);
  const int mbw = EdgeCase::W / 16;
  struct Row {
    int word;
    int type;
  } rows[] = {
      {9, 2},  {10, 2}, {11, 2}, {13, 2}, {17, 2}, {21, 2}, {25, 2}, {29, 2}, {33, 2},
      {35, 2}, {34, 2}, {63, 2}, {13, 3}, {17, 3}, {25, 3}, {33, 3}, {35, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("mode word " + std::to_string(r.word) + " picture type " + std::to_string(r.type));
    uint64_t cost[2] = {0, 0};
    for (int frame_only = 0; frame_only < 2; ++frame_only) {
      MotionContext m(EdgeCase::W, EdgeCase::H, r.word, 1);
      EncoderContext* ctx = m.ctx();
      ctx->picture.frame_pred_frame_dct = frame_only;
      ctx->picture.b_group_length = 1;
      ctx->picture.b_index = 0;
      m.set_pictures(&c.ref, &unrelated, &c.cur);
      m.estimate(r.type, 16);
      int field = 0, exact = 0, count = 0;
      for (int my = 0; my < EdgeCase::H / 16; ++my)
        for (int mx = 0; mx < mbw; ++mx) {
          const MbInfo& e = m.mb[my * mbw + mx];
          if (!interior(mx, my)) continue;
          ++count;
          cost[frame_only] += e.cost;
          if (frame_only) {
            EXPECT_NE(e.motion_type, MOTION_FIELD);
            continue;
          }
          if (e.macroblock_type != MB_FORWARD || e.motion_type != MOTION_FIELD) continue;
          ++field;
          if (e.vectors[0][0][0] != EdgeCase::top_h || e.vectors[0][0][1] != EdgeCase::top_v ||
              e.vectors[1][0][0] != EdgeCase::bottom_h ||
              e.vectors[1][0][1] != EdgeCase::bottom_v || e.field_select[0][0] != 0 ||
              e.field_select[1][0] != 1)
            continue;
          ++exact;
          const uint8_t* pred = m.pred.data() + pred_store_offset(my * mbw + mx, 6);
          for (int j = 0; j < 16; ++j)
            ASSERT_EQ(
                0, std::memcmp(pred + 16 * j, &c.cur.y[(16 * my + j) * EdgeCase::W + 16 * mx], 16))
                << "prediction of macroblock " << mx << "," << my << " row " << j;
        }
      if (!frame_only) {
        EXPECT_EQ(field, count);
        // The strategies that evaluate every position find every vector;
        // the lattice strategies and the candidate mode settle now and
        // then on a near match from the opposite-parity field.
        int mode = r.word >> 1;
        bool every_position = mode >= 12 && mode != 17;
        EXPECT_GE(exact, every_position ? count : mode == 17 ? count * 3 / 4 : count / 2);
      }
    }
    EXPECT_GT(cost[1], 8 * cost[0] + 1000)
        << "frame-only cost " << cost[1] << ", with fields " << cost[0];
  }
}

// Decisions taken over from a decoded pre-encoded picture are kept for that
// picture only: the next picture (or a picture after a pre-encoded one passed
// through without being coded) is decided anew, whatever flags remain.
TEST(KeptDecisions, DoNotLeakIntoTheNextPicture) {
  const int W = 96, H = 64;
  Picture ref(W, H), cur(W, H);
  ref.y = smooth_texture(W, H, 5);
  cur.y = displaced(ref.y, W, H, 6, -4);
  for (int word : {7, 17, 35}) {
    SCOPED_TRACE("mode word " + std::to_string(word));
    MotionContext m(W, H, word, 2);
    m.set_pictures(&ref, &ref, &cur);
    auto preset = [&] {
      for (MbInfo& e : m.mb) {
        e.flags = MB_FLAG_PREENCODED;
        e.macroblock_type = MB_FORWARD;
        e.motion_type = MOTION_FRAME;
        std::memset(e.vectors, 0, sizeof e.vectors);
      }
    };
    auto zero_kept = [&] {
      int n = 0;
      for (const MbInfo& e : m.mb)
        n += e.macroblock_type == MB_FORWARD && e.vectors[0][0][0] == 0 && e.vectors[0][0][1] == 0;
      return n;
    };
    // Filled for the picture being estimated: kept, and the word consumed.
    preset();
    m.ctx()->motion->kept_mb_decisions = 1;
    m.estimate(2, 8);
    EXPECT_EQ(zero_kept(), static_cast<int>(m.mb.size()));
    EXPECT_EQ(m.ctx()->motion->kept_mb_decisions, 0);
    // The next picture: the flags are still there, the decisions are not kept.
    m.estimate(2, 8);
    EXPECT_LT(zero_kept(), static_cast<int>(m.mb.size()) / 4);
    for (const MbInfo& e : m.mb) EXPECT_EQ(e.flags & MB_FLAG_PREENCODED, 0);
    // Entries flagged by a pre-encoded picture that was passed through
    // without motion estimation or coding.
    preset();
    m.estimate(2, 8);
    EXPECT_LT(zero_kept(), static_cast<int>(m.mb.size()) / 4);
    // A repeated picture filled with zero vectors leaves no kept flag either.
    preset();
    m.ctx()->picture.zero_motion_mode = 1;
    m.estimate(2, 8);
    m.ctx()->picture.zero_motion_mode = 0;
    for (const MbInfo& e : m.mb) EXPECT_EQ(e.flags & MB_FLAG_PREENCODED, 0);
  }
}

namespace {

// A neighbour whose vectors point far outside the picture (a damaged kept
// pre-encoded decision, or a hostile one).
MbInfo hostile_entry(unsigned k) {
  MbInfo e{};
  e.macroblock_type = (k & 1) ? (MB_FORWARD | MB_BACKWARD) : (k & 2) ? MB_FORWARD : MB_BACKWARD;
  e.motion_type = (k & 4) ? MOTION_FIELD : MOTION_FRAME;
  int16_t big = (k & 8) ? 30000 : -30000;
  for (int r = 0; r < 2; ++r)
    for (int s = 0; s < 2; ++s) {
      e.vectors[r][s][0] = static_cast<int16_t>((r + s) & 1 ? big : -big);
      e.vectors[r][s][1] = static_cast<int16_t>(s ? -big : big);
      e.field_select[r][s] = static_cast<uint8_t>((k >> (r + s)) & 1);
    }
  return e;
}

bool vector_inside(const MbInfo& e, int dir, int x, int y, int w, int h) {
  if (e.motion_type == MOTION_FRAME) {
    int px = 2 * x + e.vectors[0][dir][0], py = 2 * y + e.vectors[0][dir][1];
    return px >= 0 && px <= 2 * (w - 16) && py >= 0 && py <= 2 * (h - 16);
  }
  for (int r = 0; r < 2; ++r) {
    int px = 2 * x + e.vectors[r][dir][0],
        py = y + (e.vectors[r][dir][1] >> 1);  // half field lines
    if (px < 0 || px > 2 * (w - 16) || py < 0 || py > 2 * (h / 2 - 8)) return false;
  }
  return true;
}

}  // namespace

// Neighbour and co-located vectors that point anywhere are clamped on both
// sides before any block is read: references fenced by inaccessible pages on
// either side, pictures down to one macroblock, every decision member, every
// picture type, searched and not searched. The decided vectors stay inside.
TEST(FieldDecisions, NeighbourVectorsAreClampedBeforeUse) {
  struct Size {
    int w, h;
  } sizes[] = {{16, 16}, {16, 64}, {64, 16}, {48, 32}};
  for (const Size& sz : sizes)
    for (bool at_end : {false, true}) {
      size_t bytes = static_cast<size_t>(sz.w) * sz.h;
      FencedPlane frec(bytes, at_end), fsrc(bytes, at_end), ffil(bytes, at_end);
      FencedPlane brec(bytes, at_end), bsrc(bytes, at_end), bfil(bytes, at_end);
      std::vector<uint8_t> t1 = smooth_texture(sz.w, sz.h, 11), t2 = smooth_texture(sz.w, sz.h, 12);
      std::vector<uint8_t> f1 = filtered_luma(t1, sz.w, sz.h), f2 = filtered_luma(t2, sz.w, sz.h);
      for (auto [dst, src] :
           {std::make_pair(&frec, &t1), std::make_pair(&fsrc, &t1), std::make_pair(&ffil, &f1),
            std::make_pair(&brec, &t2), std::make_pair(&bsrc, &t2), std::make_pair(&bfil, &f2)})
        std::memcpy(dst->data(), src->data(), bytes);
      Picture cur(sz.w, sz.h);
      cur.y = smooth_texture(sz.w, sz.h, 13);
      for (int word : {9, 11, 13, 21, 33, 34, 35}) {
        MotionContext m(sz.w, sz.h, word, 1);
        EncoderContext* ctx = m.ctx();
        ctx->picture.fwd_ref = PicturePlanes{fsrc.data(), nullptr, nullptr,    frec.data(),
                                             nullptr,     nullptr, ffil.data()};
        ctx->picture.bwd_ref = PicturePlanes{bsrc.data(), nullptr, nullptr,    brec.data(),
                                             nullptr,     nullptr, bfil.data()};
        ctx->picture.cur_pic.src_y = cur.y.data();
        ctx->picture.b_group_length = 1;
        for (int frame_only = 0; frame_only < 2; ++frame_only)
          for (int type : {2, 3, 5})
            for (unsigned k = 0; k < 16; k += 3)
              for (uint32_t cost : {1000000u, 10u}) {
                ctx->picture.frame_pred_frame_dct = frame_only;
                ctx->picture.me_picture_type = type;
                ctx->picture.picture_coding_type = type == 5 ? 3 : type;
                for (MbPInfo& p : m.mb_p) {
                  MbInfo h = hostile_entry(k);
                  p.macroblock_type = MB_FORWARD;
                  p.motion_type = h.motion_type;
                  std::memcpy(p.vectors, h.vectors[0][0], sizeof p.vectors);
                }
                MbInfo above_row[3] = {hostile_entry(k + 1), hostile_entry(k + 2),
                                       hostile_entry(k + 5)};
                for (int y = 0; y < sz.h; y += 16)
                  for (int x = 0; x < sz.w; x += 16) {
                    int n = (y / 16) * (sz.w / 16) + x / 16;
                    if (x > 0) m.mb[n - 1] = hostile_entry(k + 7);
                    MbInfo& e = m.mb[n];
                    e = MbInfo{};
                    e.cost = cost;
                    e.dct_type = static_cast<uint8_t>(k & 1);
                    e.luma_sum_top = e.luma_sum_bottom = 128 * 128;
                    set_search_ranges(ctx, 16);
                    ctx->motion->motion_slots.decide_macroblock(
                        ctx, frec.data(), brec.data(), cur.y.data(), x, y,
                        y > 0 ? &above_row[1] : nullptr, &e);
                    if (e.macroblock_type & MB_INTRA) continue;
                    if (e.macroblock_type & MB_FORWARD || e.macroblock_type == 0) {
                      ASSERT_TRUE(vector_inside(e, 0, x, y, sz.w, sz.h))
                          << word << " " << x << "," << y;
                    }
                    if (e.macroblock_type & MB_BACKWARD) {
                      ASSERT_TRUE(vector_inside(e, 1, x, y, sz.w, sz.h))
                          << word << " " << x << "," << y;
                    }
                  }
              }
      }
    }
}
