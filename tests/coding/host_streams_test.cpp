// The reference host streams: the file stream writes what the memory stream
// collects, and a failing file turns into the writer's error.
#include "hosts/host_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/bit_writer.h"

namespace tarnenc {
namespace {

void write_some(bufstream* bs) {
  BitWriter w;
  init_bit_writer(&w, bs);
  for (int i = 0; i < 500; ++i) {
    w.put_start_code(&w, 0x101 + i % 10, nullptr);
    put_bits(&w, static_cast<uint32_t>(i * 2654435761u), 29);
  }
  align_bits(&w);
  w.close_writer(&w);
}

std::vector<uint8_t> read_all(std::FILE* f) {
  std::vector<uint8_t> out;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  return out;
}

TEST(HostStreams, FileAndDescriptorStreamsWriteWhatMemoryCollects) {
  tarnhost::MemoryStream* mem = tarnhost::memory_stream_open(64);
  write_some(&mem->bs);
  ASSERT_GT(mem->bytes.size(), 1000u);

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  tarnhost::FileStream* fs = tarnhost::file_stream_open(f, 13);
  write_some(&fs->bs);
  EXPECT_EQ(fs->failed, 0);
  EXPECT_EQ(fs->written, mem->bytes.size());
  tarnhost::file_stream_close(fs);
  EXPECT_EQ(read_all(f), mem->bytes);
  std::fclose(f);

  std::FILE* g = std::tmpfile();
  tarnhost::FileStream* ds = tarnhost::fd_stream_open(fileno(g), 4096);
  write_some(&ds->bs);
  tarnhost::file_stream_close(ds);
  EXPECT_EQ(read_all(g), mem->bytes);
  std::fclose(g);
  tarnhost::memory_stream_close(mem);
}

TEST(HostStreams, AFailingFileFailsTheWriter) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  tarnhost::FileStream* ds = tarnhost::fd_stream_open(fd, 16);
  BitWriter w;
  init_bit_writer(&w, &ds->bs);
  for (int i = 0; i < 8; ++i) put_bits(&w, 0xFFFFFFFF, 32);
  EXPECT_EQ(w.error, 1);
  EXPECT_NE(ensure_room(&w, 1), 0);
  EXPECT_EQ(ds->failed, 1);
  tarnhost::file_stream_close(ds);
  ::close(fd);
}

// Bytes a FILE* still buffers reach the disk only at the flush: a full disk
// found there is a failed stream, not a silent loss.
TEST(HostStreams, AFailedFinalFlushFailsTheStream) {
  std::FILE* f = std::fopen("/dev/full", "wb");
  if (f == nullptr) GTEST_SKIP() << "no /dev/full";
  static char buffer[1 << 16];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  tarnhost::FileStream* fs = tarnhost::file_stream_open(f, 64);
  write_some(&fs->bs);
  EXPECT_EQ(fs->failed, 0);  // everything still sits in the FILE's buffer
  fs->bs.finish(&fs->bs, 0);
  EXPECT_EQ(fs->failed, 1);
  EXPECT_EQ(tarnhost::file_stream_close(fs), 1);
  std::fclose(f);

  std::FILE* g = std::tmpfile();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(tarnhost::file_stream_close(tarnhost::file_stream_open(g, 64)), 0);
  std::fclose(g);
}

}  // namespace
}  // namespace tarnenc
