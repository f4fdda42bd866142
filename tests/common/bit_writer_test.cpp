#include "common/bit_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "coding_test_util.h"

namespace tarnenc {
namespace {

using tarnhost::MemoryStream;
using tarnhost::StreamEvent;

// A mixed workload: headers bit by bit, start codes, long byte runs, stuffing
// and directly packed codes.
void write_workload(BitWriter* w, uint32_t seed) {
  std::mt19937 rng(seed);
  SequenceHeaderRecord seq{};
  for (int round = 0; round < 40; ++round) {
    w->put_start_code(w, round % 5 == 0 ? uint32_t{SEQUENCE_HEADER_CODE} : 0x101u + round % 3,
                      &seq);
    for (int i = 0; i < 30; ++i) {
      int n = static_cast<int>(rng() % 33);
      put_bits(w, rng(), n);
    }
    if (round % 4 == 1) {
      align_bits(w);
      uint8_t blob[300];
      for (uint8_t& b : blob) b = static_cast<uint8_t>(rng());
      put_bytes(w, static_cast<int32_t>(rng() % 300), blob);
      fill_bytes(w, static_cast<int32_t>(rng() % 20), 0);
    }
    BitPacker p(w);
    for (int i = 0; i < 50; ++i) p.put(rng(), 1 + static_cast<int>(rng() % 28));
    p.finish();
  }
  align_bits(w);
}

std::vector<uint8_t> run_workload(int32_t chunk, MemoryStream** keep = nullptr) {
  MemoryStream* host = tarnhost::memory_stream_open(chunk);
  BitWriter w;
  init_bit_writer(&w, &host->bs);
  write_workload(&w, 7);
  EXPECT_EQ(w.error, 0);
  uint64_t bits = w.bit_count;
  w.close_writer(&w);
  EXPECT_EQ(bits, host->bytes.size() * 8);
  std::vector<uint8_t> out = host->bytes;
  if (keep)
    *keep = host;
  else
    tarnhost::memory_stream_close(host);
  return out;
}

TEST(BitWriter, ChunkSizeDoesNotChangeTheStream) {
  std::vector<uint8_t> ref = run_workload(4096);
  ASSERT_GT(ref.size(), 4000u);
  for (int32_t chunk : {1, 2, 3, 4, 5, 7, 8, 13, 64, 4096, 100000}) {
    MemoryStream* host = nullptr;
    EXPECT_EQ(run_workload(chunk, &host), ref) << "chunk " << chunk;
    // Protocol: every reserve asks for the chunk size, every commit fits it,
    // and every start-code notice points at its code in the finished stream.
    int starts = 0;
    for (const StreamEvent& e : host->events) {
      if (e.kind == StreamEvent::Reserve) {
        EXPECT_EQ(e.n, static_cast<uint32_t>(chunk));
      }
      if (e.kind == StreamEvent::Commit) {
        EXPECT_LE(e.n, static_cast<uint32_t>(chunk));
      }
      if (e.kind != StreamEvent::Notify) continue;
      ++starts;
      uint64_t at = MemoryStream::absolute(e);
      ASSERT_LT(at + 3, ref.size());
      EXPECT_EQ(ref[at], 0);
      EXPECT_EQ(ref[at + 1], 0);
      EXPECT_EQ(ref[at + 2], 1);
      EXPECT_EQ(ref[at + 3], e.id & 0xFF) << "chunk " << chunk << " at " << at;
      EXPECT_EQ(e.info_size, e.id == SEQUENCE_HEADER_CODE ? 24 : 0);
    }
    EXPECT_EQ(starts, 40);
    tarnhost::memory_stream_close(host);
  }
}

// The packer stores what put_bits stores, at every chunk size: the same bytes,
// committed in the same pieces (a chunk is handed over at the same byte), and
// the same pending bits and count once it has finished.
TEST(BitWriter, PackerStoresWhatPutBitsStores) {
  for (int32_t chunk : {1, 3, 4, 5, 6, 9, 64, 4096}) {
    test::RecordingWriter packed(chunk), plain(chunk);
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
      const int lead = static_cast<int>(rng() % 8);  // pending bits before the packer
      const uint32_t bits = rng();
      put_bits(&packed.w, bits, lead);
      put_bits(&plain.w, bits, lead);
      BitPacker p(&packed.w);
      uint32_t total = 0;
      for (int i = 0; i < 40; ++i) {
        const int len = i % 13 == 0 ? 32 : 1 + static_cast<int>(rng() % 31);
        const uint32_t code = rng();  // bits above len must be left out
        p.put(code, len);
        put_bits(&plain.w, code, len);
        total += static_cast<uint32_t>(len);
      }
      ASSERT_EQ(p.finish(), total);
      ASSERT_EQ(packed.w.free_bits, plain.w.free_bits) << "chunk " << chunk;
      ASSERT_EQ(packed.w.bit_count, plain.w.bit_count) << "chunk " << chunk;
      ASSERT_EQ(packed.w.used, plain.w.used) << "chunk " << chunk << " round " << round;
    }
    std::vector<uint32_t> packed_commits, plain_commits;
    for (const tarnhost::StreamEvent& e : packed.host->events)
      if (e.kind == tarnhost::StreamEvent::Commit) packed_commits.push_back(e.n);
    for (const tarnhost::StreamEvent& e : plain.host->events)
      if (e.kind == tarnhost::StreamEvent::Commit) plain_commits.push_back(e.n);
    EXPECT_EQ(packed_commits, plain_commits) << "chunk " << chunk;
    EXPECT_EQ(packed.flush(), plain.flush()) << "chunk " << chunk;
  }
}

TEST(BitWriter, StartCodeAtTheEndOfAChunkStartsTheNext) {
  test::RecordingWriter rw(8);
  put_bits(&rw.w, 0xABCDEF12, 32);
  put_bits(&rw.w, 0x34, 8);
  rw.w.put_start_code(&rw.w, GROUP_START_CODE, nullptr);
  auto notes = rw.host->notifications(GROUP_START_CODE);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->offset, 5);
  EXPECT_EQ(notes[0]->position, 0u);
  EXPECT_EQ(notes[0]->info_size, 148);
  // The five bytes went out in one commit before the code.
  ASSERT_EQ(rw.host->bytes.size(), 5u);
  const auto& all = rw.flush();
  std::vector<uint8_t> want = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0, 0, 1, 0xB8};
  EXPECT_EQ(all, want);
}

TEST(BitWriter, ZeroBitsWriteNothing) {
  test::RecordingWriter rw;
  put_bits(&rw.w, 0xFFFFFFFF, 0);
  EXPECT_EQ(rw.w.bit_count, 0u);
  EXPECT_EQ(rw.w.free_bits, 8);
  put_bits(&rw.w, 5, 3);
  EXPECT_EQ(rw.w.bit_count, 3u);
  EXPECT_EQ(rw.flush(), std::vector<uint8_t>{0xA0});
}

TEST(BitWriter, LongByteRunsSpanChunksAndReserveFirst) {
  test::RecordingWriter rw(10);
  std::vector<uint8_t> blob(57);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(rw.w.data, nullptr);
  put_bytes(&rw.w, 57, blob.data());
  EXPECT_EQ(rw.w.bit_count, 57u * 8);
  EXPECT_EQ(rw.flush(), blob);
  EXPECT_EQ(rw.host->events[1].kind, StreamEvent::ChunkSize);
  EXPECT_EQ(rw.host->events[2].kind, StreamEvent::Reserve);
}

TEST(BitWriter, FailedReserveFailsEveryLaterCall) {
  test::RecordingWriter rw(16);
  rw.host->fail_reserve_after = 1;
  ASSERT_EQ(ensure_room(&rw.w, 4), 0);
  for (int i = 0; i < 6; ++i) put_bits(&rw.w, 0x12345678, 32);
  EXPECT_EQ(rw.w.error, 1);
  EXPECT_EQ(rw.w.bit_count, 6u * 32);
  EXPECT_NE(ensure_room(&rw.w, 1), 0);
  EXPECT_NE(ensure_room(&rw.w, 1000), 0);
  rw.w.put_start_code(&rw.w, PICTURE_START_CODE, nullptr);
  uint8_t b[4] = {1, 2, 3, 4};
  put_bytes(&rw.w, 4, b);
  EXPECT_EQ(rw.w.bit_count, 6u * 32);  // start codes and byte runs count nothing after a failure
  // The first chunk, full, was committed; nothing after it.
  EXPECT_EQ(rw.flush().size(), 16u);
}

TEST(BitWriter, ShortCommitSetsTheError) {
  test::RecordingWriter rw(4);
  rw.host->short_commit = 1;
  put_bits(&rw.w, 0xFFFFFFFF, 32);
  EXPECT_EQ(rw.w.error, 1);
}

TEST(BitWriter, ZeroChunkSizeNeverStores) {
  test::RecordingWriter rw(0);
  EXPECT_EQ(rw.w.error, 1);
  EXPECT_NE(ensure_room(&rw.w, 1), 0);
  put_bits(&rw.w, 0xFFFF, 16);
  BitPacker p(&rw.w);
  p.put(0xFFFFFF, 24);
  p.finish();
  rw.w.put_start_code(&rw.w, SEQUENCE_HEADER_CODE, nullptr);
  for (const StreamEvent& e : rw.host->events) EXPECT_NE(e.kind, StreamEvent::Reserve);
  EXPECT_TRUE(rw.flush().empty());
}

TEST(BitWriter, DirectWritesLargerThanTheChunkStayInside) {
  // A direct packer writing far more than one chunk (the writers assume 1024
  // or 2048 free bytes) must hand the chunk over rather than run past it.
  test::RecordingWriter rw(3);
  ASSERT_EQ(ensure_room(&rw.w, 2048), 0);
  BitPacker p(&rw.w);
  for (int i = 0; i < 1000; ++i) p.put(0xA5A5A5u, 24);
  p.finish();
  const auto& out = rw.flush();
  ASSERT_EQ(out.size(), 3000u);
  for (size_t i = 0; i < out.size(); i += 3) {
    EXPECT_EQ(out[i], 0xA5);
    EXPECT_EQ(out[i + 1], 0xA5);
    EXPECT_EQ(out[i + 2], 0xA5);
  }
}

TEST(BitWriter, EndUnitCommitsAndAnnouncesThePictureEnd) {
  test::RecordingWriter rw(64);
  put_bits(&rw.w, 0x3, 2);
  PictureEndRecord rec{};
  rec.unit_bytes = 77;
  rw.w.end_unit(&rw.w, &rec);
  ASSERT_EQ(rw.host->bytes.size(), 1u);
  EXPECT_EQ(rw.host->bytes[0], 0xC0);
  auto ends = rw.host->notifications(NOTIFY_PICTURE_END);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]->offset, 0);
  EXPECT_EQ(ends[0]->info_size, 32);
  // The commit comes first, then a fresh reservation, then the notice.
  size_t n = rw.host->events.size();
  EXPECT_EQ(rw.host->events[n - 1].kind, StreamEvent::Notify);
  EXPECT_EQ(rw.host->events[n - 2].kind, StreamEvent::Reserve);
  EXPECT_EQ(rw.host->events[n - 4].kind, StreamEvent::Commit);

  // Nothing written since: no commit, the chunk is kept, offset 0 again.
  size_t before = rw.host->events.size();
  rw.w.end_unit(&rw.w, &rec);
  ASSERT_EQ(rw.host->events.size(), before + 1);
  EXPECT_EQ(rw.host->events.back().kind, StreamEvent::Notify);
  EXPECT_EQ(rw.host->events.back().offset, 0);
}

TEST(BitWriter, WriterVariants) {
  uint8_t buf[16];
  BitWriter w;
  init_bit_writer_plain(&w);
  w.data = buf;
  w.capacity = 16;
  w.put_start_code(&w, SEQUENCE_END_CODE, nullptr);
  EXPECT_EQ(std::memcmp(buf, "\0\0\1\xB7", 4), 0);
  w.next_chunk(&w);
  EXPECT_EQ(w.error, 1);
  w.close_writer(&w);
  EXPECT_EQ(w.data, nullptr);

  test::RecordingWriter rw(32);
  init_bit_writer_tagged(&rw.w, &rw.host->bs);
  uint8_t tag[48] = {};  // the tagged notices carry 48 and 16 bytes
  rw.w.put_start_code(&rw.w, PICTURE_START_CODE, tag);
  rw.w.end_unit(&rw.w, tag);
  auto tagged = rw.host->notifications(NOTIFY_START_TAGGED);
  ASSERT_EQ(tagged.size(), 1u);
  EXPECT_EQ(tagged[0]->info_size, 48);
  EXPECT_EQ(rw.host->notifications(NOTIFY_UNIT_END_TAGGED).size(), 1u);

  test::RecordingWriter quiet(32);
  init_bit_writer_no_end_notice(&quiet.w, &quiet.host->bs);
  put_bits(&quiet.w, 1, 1);
  quiet.w.end_unit(&quiet.w, nullptr);
  EXPECT_EQ(quiet.w.free_bits, 8);
  EXPECT_TRUE(quiet.host->notifications(NOTIFY_PICTURE_END).empty());
}

}  // namespace
}  // namespace tarnenc
