// The picture parameters set before a picture is estimated and coded: f_codes
// and search windows from the settings' motion data, and the pulldown flags.
#include "pipeline/picture_parameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>

#include "case_names.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "pipeline/planner/planner.h"
#include "pipeline/sequencer.h"
#include "test_context.h"

namespace {

using tarnenc::PictureParams;

using ContextPtr = tarnenc_test::TestContextPtr;

// The returned pointer owns the context, so each test passes get() to the code under test and the
// context goes away at the end of the test.
ContextPtr zeroed_context() { return tarnenc_test::make_test_context(); }

// Entry k of the motion data gets f_codes k + 1 (forward) and k + 2
// (backward) and windows that stay inside their limits.
void number_motion_data(EncoderContext* ctx) {
  // Forward and backward values differ within an entry, and neighbouring entries differ too, so a
  // wrong index or a swapped direction shows up. Entry 3 becomes f_codes 4 and 5, forward window 6
  // by 5 and backward window 8 by 7.
  for (int k = 0; k < 8; ++k)
    ctx->params.motion_data[k] = MotionData{k + 1, k + 1, 3 + k, 2 + k, k + 2, k + 2, 5 + k, 4 + k};
}

TEST(PictureParameters, BPicturesTakeTheEntryOfTheirGroupPosition) {
  auto ctx = zeroed_context();
  ctx->mpeg2_stream = 1;
  number_motion_data(ctx.get());
  PictureParams& p = ctx->picture;
  p.picture_coding_type = tarnenc::PICTURE_TYPE_B;
  p.b_index = 2;  // the third B of the group: entry 3
  tarnenc::set_picture_parameters(ctx.get());
  EXPECT_EQ(p.forw_hor_f_code, 4);
  EXPECT_EQ(p.back_vert_f_code, 5);
  EXPECT_EQ(p.sxf, 6);
  EXPECT_EQ(p.syb, 7);
  // A plain b_index + 1 would read entry 12 of a table of eight. The index stops at 7, whose
  // forward f_code is 8 and whose backward horizontal window is 5 + 7 = 12.
  p.b_index = 11;  // past the table: its last entry
  tarnenc::set_picture_parameters(ctx.get());
  EXPECT_EQ(p.forw_hor_f_code, 8);
  EXPECT_EQ(p.sxb, 12);
  p.picture_coding_type = tarnenc::PICTURE_TYPE_P;  // entry 0, no backward direction
  tarnenc::set_picture_parameters(ctx.get());
  EXPECT_EQ(p.forw_vert_f_code, 1);
  // MPEG-2 writes f_code 15 for a direction that is not used, and the window shrinks to 1. The
  // same fields held entry 7's values after the previous call, so these checks also prove that
  // they are overwritten.
  EXPECT_EQ(p.back_hor_f_code, 15);
  EXPECT_EQ(p.back_vert_f_code, 15);
  EXPECT_EQ(p.sxb, 1);
  EXPECT_EQ(p.syb, 1);
}

// The MPEG-1 picture header has room for one f_code per direction, so the horizontal 2 and
// vertical 3 must merge. Both end up as 3, the larger one, which covers either component.
TEST(PictureParameters, Mpeg1CodesOneFCodePerDirectionAndClipsTheWindows) {
  auto ctx = zeroed_context();
  ctx->params.motion_data[0] = MotionData{2, 3, 100, 10, 1, 1, 1, 1};
  PictureParams& p = ctx->picture;
  p.picture_coding_type = tarnenc::PICTURE_TYPE_P;
  tarnenc::set_picture_parameters(ctx.get());
  EXPECT_EQ(p.forw_hor_f_code, 3);
  EXPECT_EQ(p.forw_vert_f_code, 3);
  // With f_code 3 a vector spans 16 * 4 = 64 half-pel steps each way, just under 32 pels, which
  // leaves 31 as the largest whole-pel limit. The vertical window of 10 is below it and passes
  // through unchanged.
  EXPECT_EQ(p.vector_limits[0], 31);
  EXPECT_EQ(p.vector_limits[1], 31);
  EXPECT_EQ(p.sxf, 31);  // 100 pels do not fit f_code 3
  EXPECT_EQ(p.syf, 10);
}

TEST(PictureParameters, AnIPictureStartsTheGopAndKeepsTheVectorLimits) {
  auto ctx = zeroed_context();
  ctx->params.N = 12;
  PictureParams& p = ctx->picture;
  for (int i = 0; i < 4; ++i) p.vector_limits[i] = 63;
  p.picture_coding_type = tarnenc::PICTURE_TYPE_I;
  p.coded_count = 24;
  p.display_number = 26;
  tarnenc::set_picture_parameters(ctx.get());
  EXPECT_EQ(p.gop_start, 24);
  EXPECT_EQ(p.gop_i_display, 26);
  EXPECT_EQ(p.temporal_reference, 2);
  EXPECT_EQ(p.forw_hor_f_code, 15);
  EXPECT_EQ(p.back_vert_f_code, 15);
  EXPECT_EQ(p.sxf, 1);
  EXPECT_EQ(p.syb, 1);
  EXPECT_EQ(p.vector_limits[0], 63);
  EXPECT_EQ(p.vector_limits[3], 63);
  EXPECT_EQ(p.recon_needed, 1);  // a reference of a GOP longer than one picture
}

TEST(PictureParameters, BPicturesBeforeTheIOfAClosedGopArePredictedBackwardOnly) {
  auto ctx = zeroed_context();
  ctx->mpeg2_stream = 1;
  number_motion_data(ctx.get());
  auto content = std::make_unique<tarnenc::VContent>();
  // The sequencer gets a plain pointer while the unique_ptr keeps ownership. The test can
  // therefore change closed_gop later and the next call sees it.
  ctx->sequencer->v_content = content.get();
  PictureParams& p = ctx->picture;
  p.picture_coding_type = tarnenc::PICTURE_TYPE_B;
  p.gop_start = 10;
  p.gop_i_display = 12;
  p.display_number = 11;
  tarnenc::set_picture_parameters(ctx.get());
  EXPECT_EQ(p.me_picture_type, tarnenc::PICTURE_TYPE_B);  // the GOP is open
  EXPECT_EQ(p.temporal_reference, 1);
  content->closed_gop = 1;
  tarnenc::set_picture_parameters(ctx.get());
  EXPECT_EQ(p.me_picture_type, tarnenc::ME_PICTURE_BACKWARD_ONLY);
  p.display_number = 13;  // after the I: both directions
  tarnenc::set_picture_parameters(ctx.get());
  EXPECT_EQ(p.me_picture_type, tarnenc::PICTURE_TYPE_B);
}

// The flags of four consecutive pulldown phases from phase 0.
struct PulldownCase {
  const char* name;
  int mode;
  int progressive_sequence;
  // Both arrays are indexed by the pulldown phase.
  int top_field_first[4];
  int repeat_first_field[4];
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of raw bytes
// when a case fails.
void PrintTo(const PulldownCase& c, std::ostream* os) { *os << c.name; }

class Pulldown : public testing::TestWithParam<PulldownCase> {};

TEST_P(Pulldown, FlagsFollowThePhase) {
  const PulldownCase& c = GetParam();
  auto ctx = zeroed_context();
  ctx->params.pulldown = c.mode;
  ctx->params.progressive_sequence = c.progressive_sequence;
  PictureParams& p = ctx->picture;
  for (int phase = 0; phase < 4; ++phase) {
    // The flags are reset for every phase because the call writes into the same fields; otherwise
    // a result left over from the previous phase could hide a missing assignment. Mode 0 must hand
    // these presets back untouched.
    p.progressive_frame = 0;
    p.top_field_first = 1;
    p.repeat_first_field = 0;
    p.pulldown_phase = phase;
    tarnenc::pulldown_flags(ctx.get());
    EXPECT_EQ(p.picture_structure, 3);
    EXPECT_EQ(p.progressive_frame, c.mode ? 1 : 0) << "phase " << phase;
    EXPECT_EQ(p.top_field_first, c.top_field_first[phase]) << "phase " << phase;
    EXPECT_EQ(p.repeat_first_field, c.repeat_first_field[phase]) << "phase " << phase;
  }
}

// In the interlaced modes a repeated field makes a frame last three fields and flips the parity of
// the next one. Mode 1 shows 2, 3, 2, 3 fields: phase 1 runs top, bottom, top, so phase 2 has to
// start with the bottom field. In a progressive sequence MPEG-2 reads the pair differently: with
// repeat_first_field set, top_field_first 0 means the frame is shown twice and 1 means three
// times.
const PulldownCase kPulldownCases[] = {
    {"off_keeps_the_flags", 0, 0, {1, 1, 1, 1}, {0, 0, 0, 0}},
    {"interlaced", 1, 0, {1, 1, 0, 0}, {0, 1, 0, 1}},
    {"interlaced_inverted", 2, 0, {1, 0, 0, 1}, {1, 0, 1, 0}},
    {"progressive_sequence", 4, 1, {0, 1, 0, 1}, {1, 1, 1, 1}},
    {"progressive_sequence_inverted", 5, 1, {1, 0, 1, 0}, {1, 1, 1, 1}},
    {"every_frame_repeated", 6, 0, {0, 0, 0, 0}, {1, 1, 1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Modes, Pulldown, testing::ValuesIn(kPulldownCases),
                         tarnenc_test::ReadableName());

TEST(Pulldown, ANegativePhaseLeavesTheInterlacedFlags) {
  auto ctx = zeroed_context();
  ctx->params.pulldown = 1;
  PictureParams& p = ctx->picture;
  // The presets are the reverse of what mode 1 gives at phase 0, and top_field_first also differs
  // from phase 1, where -3 would land if it were wrapped modulo 4. Unchanged values therefore show
  // that no table entry was applied, although progressive_frame is still set.
  p.top_field_first = 0;
  p.repeat_first_field = 1;
  p.pulldown_phase = -3;
  tarnenc::pulldown_flags(ctx.get());
  EXPECT_EQ(p.progressive_frame, 1);
  EXPECT_EQ(p.top_field_first, 0);
  EXPECT_EQ(p.repeat_first_field, 1);
}

}  // namespace
