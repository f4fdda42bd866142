/*
 * Exercises the memory-backed bufstream through its function pointers: space is reserved in a
 * block, committed, and moved to a destination if there is one. It also covers finishing before
 * closing, a failed allocation, growing the block under a BitWriter, and a view that forwards its
 * calls to another stream.
 */
#include "coding/memory_bufstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bit_writer.h"

namespace tarnenc {
namespace {

TEST(MemoryBufstream, WithoutDestinationTheBlockIsReservedOnce) {
  bufstream* bs = create_memory_bufstream(nullptr, 64, nullptr);
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(bs->chunk_size(bs), 64);
  EXPECT_EQ(bs->stream_state, 1);
  uint8_t* p = bs->reserve(bs, 64);
  ASSERT_EQ(p, memory_bufstream_block(bs));
  // Commit answers with the bytes now held in the block; 64 of 64 leaves no space, and without a
  // destination the next reserve has to fail.
  EXPECT_EQ(bs->commit(bs, 64), 64);
  EXPECT_EQ(bs->space_left(bs), 0);
  EXPECT_EQ(bs->reserve(bs, 64), nullptr);  // nowhere to move the bytes
  EXPECT_EQ(bs->reserve(bs, 65), nullptr);
  close_bufstream(&bs, 0);
  EXPECT_EQ(bs, nullptr);
  close_bufstream(&bs, 0);  // a cleared pointer is ignored
}

TEST(MemoryBufstream, QueryTotalDrainsIntoTheDestination) {
  uint8_t dest[256];
  bufstream* bs = create_memory_bufstream(dest, 256, nullptr);
  ASSERT_NE(bs, nullptr);
  uint8_t* p = bs->reserve(bs, 100);
  std::memset(p, 0x5A, 100);
  bs->commit(bs, 100);
  int32_t total = -1;
  bs->notify(bs, 0, NOTIFY_QUERY_TOTAL, &total, 4);
  EXPECT_EQ(total, 100);
  // Asking again must give the same 100: the total covers bytes already moved out, and draining an
  // empty block adds nothing.
  total = -1;
  bs->notify(bs, 0, NOTIFY_QUERY_TOTAL, &total, 4);
  EXPECT_EQ(total, 100);
  EXPECT_EQ(dest[99], 0x5A);
  // Wrong size or id: no answer.
  total = -1;
  bs->notify(bs, 0, NOTIFY_QUERY_TOTAL, &total, 8);
  bs->notify(bs, 0, NOTIFY_PICTURE_END, &total, 4);
  EXPECT_EQ(total, -1);
  // A full destination refuses to take more.
  bs->write_bytes(bs, dest, 200);
  EXPECT_EQ(bs->write_bytes(bs, dest, 100), 0);
  close_bufstream(&bs, 0);
}

TEST(MemoryBufstream, FinishThenFreeReleasesOnce) {
  bufstream* bs = create_memory_bufstream(nullptr, 32, nullptr);
  ASSERT_NE(bs, nullptr);
  // Finish releases the private state and clears its pointer, but bs itself remains and still has
  // to go through close_bufstream.
  bs->finish(bs, 0);
  EXPECT_EQ(bs->private_state, nullptr);
  close_bufstream(&bs, 0);  // finish on a finished stream does nothing; ASan checks the rest
}

std::string g_printed;
void capture(const char* text) { g_printed = text; }

TEST(MemoryBufstream, FailedAllocationPrintsAndLeavesNoStream) {
  g_printed.clear();
  // A size of 0 counts as a failed allocation: the message goes to the print callback with the
  // size in it, and null is returned.
  EXPECT_EQ(create_memory_bufstream(nullptr, 0, capture), nullptr);
  EXPECT_EQ(g_printed, "Unable to allocate memory for bitstream buffer=0");
}

TEST(MemoryBufstream, GrownBlockKeepsTheBytesAndBelongsToTheStream) {
  bufstream* bs = create_memory_bufstream(nullptr, 16, nullptr);
  BitWriter w;
  init_bit_writer(&w, bs);
  ASSERT_EQ(ensure_room(&w, 1), 0);
  put_bits(&w, 0xCAFE, 16);
  // The second argument is the number of bytes to add, not the new size: 16 + 2048 = 2064. Use the
  // returned pointer from here on, as the block may have moved.
  uint8_t* grown = grow_memory_bufstream(bs, 2048);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(memory_bufstream_capacity(bs), 2064);
  EXPECT_EQ(grown[0], 0xCA);
  EXPECT_EQ(grown[1], 0xFE);
  close_bufstream(&bs, 0);
}

TEST(BufstreamView, ForwardsAndChains) {
  bufstream* target = create_memory_bufstream(nullptr, 40, nullptr);
  bufstream view{};
  bufstream* slot = nullptr;
  // Must be set before attaching: attach_bufstream_view stores the target through this pointer,
  // and the view's calls find it there.
  view.private_state = &slot;
  attach_bufstream_view(&view, target);
  EXPECT_EQ(slot, target);
  EXPECT_EQ(view.chunk_size(&view), 40);
  EXPECT_EQ(view.reserve(&view, 10), memory_bufstream_block(target));
  EXPECT_EQ(view.commit(&view, 10), 10);
  EXPECT_EQ(view.space_left(&view), 30);
  EXPECT_EQ(view.stream_state, 1);
  EXPECT_EQ(target->chain_object, &view);
  EXPECT_EQ(target->chain_hook(target->chain_object), 0);
  // Only the target is closed; the view lives on the stack and owns nothing here.
  close_bufstream(&target, 0);
}

}  // namespace
}  // namespace tarnenc
