// Plane sets, the user-data buffer, picture times and caller-record release.
#include "pipeline/picture_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "case_names.h"
#include "common/context.h"
#include "test_context.h"

namespace {

using tarnenc::alloc_plane_set;
using tarnenc::PlaneSet;

// Returns a raw pointer; each test hands it back through free_test_context.
EncoderContext* zeroed_context() { return tarnenc_test::new_test_context(); }

// Stops at the first byte that differs; an empty range counts as a match.
bool all_bytes(const uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

TEST(PlaneSet, LayoutOf720x576With420) {
  PlaneSet set;
  int32_t offset = 0;
  ASSERT_NE(alloc_plane_set(&set, std::malloc, 720, 576, 1, &offset), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(set.y_base) % 4096, 0u);
  // The origin lies one row below the base, leaving a spare row above the picture and one below
  // it. That is why the luma plane takes 576 + 2 = 578 rows and each chroma plane 288 + 2 = 290.
  EXPECT_EQ(set.y.origin, set.y_base + 720);
  EXPECT_EQ(set.y.stride, 720);
  EXPECT_EQ(set.y.width, 720);
  EXPECT_EQ(set.y.height, 576);
  EXPECT_EQ(set.cb.width, 360);
  EXPECT_EQ(set.cb.height, 288);
  EXPECT_EQ(set.cb.origin, set.cb_base + 360);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(set.cb_base) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(set.cr_base) % 32, 0u);
  // The planes follow each other in the order Y, Cb, Cr without overlapping. Lower bounds are used
  // because the 32-byte alignment may leave a gap between them.
  EXPECT_GE(set.cb_base, set.y_base + 720 * 578);
  EXPECT_GE(set.cr_base, set.cb_base + 360 * 290);
  // Everything lies inside the block and carries the fill values, spare rows too.
  EXPECT_LE(set.cr_base + 360 * 290, set.block + set.block_size);
  EXPECT_TRUE(all_bytes(set.y_base, 720 * 578, 16));
  EXPECT_TRUE(all_bytes(set.cb_base, 360 * 290, 128));
  EXPECT_TRUE(all_bytes(set.cr_base, 360 * 290, 128));
  // The caller keeps the offset between calls. This set used 0 and left 96 for the next, so the
  // second luma base sits 96 bytes past a 4096-byte boundary.
  EXPECT_EQ(offset, 96);

  PlaneSet second;
  ASSERT_NE(alloc_plane_set(&second, std::malloc, 720, 576, 1, &offset), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second.y_base) % 4096, 96u);
  // The release function must match the allocator that was passed in, here free for malloc.
  // Afterwards the set is back in its empty state, with no pointers into the old block.
  tarnenc::free_plane_set(&set, std::free);
  tarnenc::free_plane_set(&second, std::free);
  EXPECT_EQ(set.block, nullptr);
  EXPECT_EQ(set.block_size, 0);
  EXPECT_EQ(set.y.origin, nullptr);
}

TEST(PlaneSet, RotatingOffsetWrapsBeforeTheWidth) {
  int32_t offset = 0;
  std::vector<PlaneSet> sets(9);
  for (int i = 0; i < 8; ++i)
    ASSERT_NE(alloc_plane_set(&sets[i], std::malloc, 720, 64, 1, &offset), 0);
  // The eight sets use offsets 0, 96 and so on up to 672, leaving 768. That already exceeds the
  // width of 720, but the wrap takes place only when the next call starts: the ninth set uses 0
  // and leaves 96.
  EXPECT_EQ(offset, 768);
  ASSERT_NE(alloc_plane_set(&sets[8], std::malloc, 720, 64, 1, &offset), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sets[8].y_base) % 4096, 0u);
  EXPECT_EQ(offset, 96);
  for (PlaneSet& s : sets) tarnenc::free_plane_set(&s, std::free);
}

TEST(PlaneSet, ChromaFormatsAndTheLargestOffsetFitTheBlock) {
  // Widths with a rotating offset just below them are the tightest case.
  for (int32_t format : {1, 2, 3})
    for (int32_t width : {97, 193, 720, 1920}) {
      // Integer division rounds down to the largest multiple of 96 below the width: 96 for 97, 192
      // for 193, 672 for 720 and 1824 for 1920.
      int32_t offset = (width - 1) / 96 * 96;
      PlaneSet set;
      ASSERT_NE(alloc_plane_set(&set, std::malloc, width, 34, format, &offset), 0);
      // Format 3 keeps the full chroma width and the others halve it, rounding down, so 97 gives
      // 48. Only format 1 halves the height as well, 34 to 17.
      int32_t cw = format == 3 ? width : width / 2;
      int32_t ch = format == 1 ? 17 : 34;
      EXPECT_EQ(set.cr.width, cw);
      EXPECT_EQ(set.cr.height, ch);
      // Cr is the last plane, so its end, with the two spare rows included, bounds the use of the
      // whole block.
      EXPECT_LE(set.cr_base + cw * (ch + 2), set.block + set.block_size) << format << " " << width;
      tarnenc::free_plane_set(&set, std::free);
    }
}

// Has the signature of malloc, so it can replace the allocator argument here and the host service
// in the user-data test.
void* no_memory(size_t) { return nullptr; }

TEST(PlaneSet, FailedAllocationLeavesAnEmptySet) {
  PlaneSet set;
  int32_t offset = 0;
  // A return of 0 reports the failure, and the set must hold no size or origins that suggest
  // usable planes.
  EXPECT_EQ(alloc_plane_set(&set, no_memory, 720, 576, 1, &offset), 0);
  EXPECT_EQ(set.block, nullptr);
  EXPECT_EQ(set.block_size, 0);
  EXPECT_EQ(set.y.origin, nullptr);
  EXPECT_EQ(set.cr.origin, nullptr);
}

TEST(UserData, GrowsReusesAndFailsCleanly) {
  EncoderContext* ctx = zeroed_context();
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  tarnenc::UserDataBuffer& buf = ctx->user_data;
  ASSERT_EQ(tarnenc::copy_user_data(ctx, &buf, bytes, 8), 0);
  EXPECT_EQ(buf.length, 8);
  EXPECT_EQ(buf.capacity, 8);
  uint8_t* first = buf.data;
  // A shorter payload lowers the length but not the capacity, so the 8-byte block is still known
  // to be large enough for the later full copy.
  ASSERT_EQ(tarnenc::copy_user_data(ctx, &buf, bytes + 4, 4), 0);
  EXPECT_EQ(buf.data, first);  // capacity suffices: reused
  EXPECT_EQ(buf.length, 4);
  EXPECT_EQ(buf.data[0], 5);
  ASSERT_EQ(tarnenc::copy_user_data(ctx, &buf, bytes, 8), 0);
  EXPECT_EQ(buf.data, first);  // length equal to the capacity: reused
  // A null source with a positive length and a negative length are both refused with code 2.
  EXPECT_EQ(tarnenc::copy_user_data(ctx, &buf, nullptr, 3), 2);
  EXPECT_EQ(tarnenc::copy_user_data(ctx, &buf, bytes, -1), 2);

  ctx->host_services.malloc = no_memory;
  uint8_t big[16] = {};
  // Sixteen bytes exceed the capacity of 8, so a new block is needed and cannot be had. The old
  // contents are not kept: pointer, length and capacity all go to zero together, so the buffer
  // never claims memory it does not have.
  EXPECT_EQ(tarnenc::copy_user_data(ctx, &buf, big, 16), 2);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.length, 0);
  EXPECT_EQ(buf.capacity, 0);

  // The buffer is empty now, so the successful call below has to allocate again and needs a
  // working allocator.
  ctx->host_services.malloc = std::malloc;
  EXPECT_EQ(tarnenc::set_user_data(ctx, bytes, 0, 0x10000), 2);
  EXPECT_EQ(tarnenc::set_user_data(ctx, nullptr, 4, 0x10000), 2);
  // Refused calls, whether for zero length or a null source, must not store the placement; it
  // changes only together with accepted data.
  EXPECT_EQ(ctx->user_data_placement, 0u);
  EXPECT_EQ(tarnenc::set_user_data(ctx, bytes, 3, 0x20000), 0);
  EXPECT_EQ(ctx->user_data_placement, 0x20000u);
  tarnenc::release_user_data(ctx);
  EXPECT_EQ(ctx->user_data.data, nullptr);
  EXPECT_EQ(ctx->user_data.capacity, 0);
  tarnenc_test::free_test_context(ctx);
}

struct TimesCase {
  // There is no display position here: it follows from gop_start + temporal_reference, the P of
  // the formulas below.
  int32_t pulldown, progressive, time_unit, coded_count, temporal_reference, gop_start, type;
  int64_t dts, pts;
  int32_t i_delay;
};

void PrintTo(const TimesCase& c, std::ostream* os) {
  *os << "pulldown " << c.pulldown << (c.progressive ? " progressive" : " interlaced") << " type "
      << c.type << " coded " << c.coded_count << " tr " << c.temporal_reference;
}

class PictureTimesTest : public ::testing::TestWithParam<TimesCase> {};

TEST_P(PictureTimesTest, Computes) {
  const TimesCase& c = GetParam();
  EncoderContext* ctx = zeroed_context();
  ctx->params.pulldown = c.pulldown;
  ctx->params.progressive_sequence = c.progressive;
  ctx->params.time_unit = c.time_unit;
  ctx->picture.coded_count = c.coded_count;
  ctx->picture.temporal_reference = c.temporal_reference;
  ctx->picture.gop_start = c.gop_start;
  ctx->picture.picture_coding_type = c.type;
  // Every input the case names is set before this call, since the decoding time depends on the
  // coded count and the presentation time on the display position.
  tarnenc::compute_picture_times(ctx);
  EXPECT_EQ(ctx->picture.picture_dts, c.dts);
  EXPECT_EQ(ctx->picture.picture_pts, c.pts);
  EXPECT_EQ(ctx->picture.i_picture_delay, c.i_delay);
  tarnenc_test::free_test_context(ctx);
}

INSTANTIATE_TEST_SUITE_P(Pulldowns, PictureTimesTest,
                         ::testing::Values(
                             // no pulldown: U * D, U * (P + 1), U * TR for I pictures
                             TimesCase{0, 0, 1080000, 3, 2, 1, 1, 3240000, 4320000, 2160000},
                             TimesCase{0, 0, 1080000, 3, 2, 1, 2, 3240000, 4320000, 0},
                             TimesCase{6, 1, 1080000, 2, 0, 0, 3, 2160000, 1080000, 0},
                             // 3:2, interlaced, D = 3: (900900 + 1351350) * 1 + 1351350 - 450450
                             TimesCase{1, 0, 900900, 3, 0, 0, 2, 3153150, 900900, 0},
                             // 2:3 (inverted), interlaced, D = P = TR = 3: S + A; S + A + B; S + B
                             TimesCase{2, 0, 900900, 3, 3, 0, 1, 3153150, 4504500, 3603600},
                             // 3:2 progressive, D = 0: no correction; P = 1: A + A
                             TimesCase{4, 1, 450450, 0, 1, 0, 1, 0, 1801800, 900900}),
                         tarnenc_test::ReadableName());

// The hook is a plain function pointer and cannot carry state, so the count lives at namespace
// scope and is reset before use.
int hook_calls = 0;
void count_release(tarnenc::FrameUserData*) { ++hook_calls; }

TEST(Release, FrameUserDataHookOrFlag) {
  tarnenc::FrameUserData without{0x3, nullptr, 0, nullptr};
  tarnenc::release_frame_user_data(&without);
  // Without a hook, completion is signalled by setting bit 0x100 and keeping the other bits, 0x3
  // to 0x103. With a hook, the call itself is the signal and the flags stay as they were.
  EXPECT_EQ(without.flags, 0x103u);
  tarnenc::FrameUserData with{0x3, count_release, 0, nullptr};
  hook_calls = 0;
  tarnenc::release_frame_user_data(&with);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(with.flags, 0x3u);
  OutputFrameDesc desc{};
  desc.flags = 0x20;
  tarnenc::mark_output_frame_done(&desc);
  // An output descriptor gets the same 0x100 bit, and its existing 0x20 survives.
  EXPECT_EQ(desc.flags, 0x120u);
}

}  // namespace
