// The reference host streams: the file stream writes what the memory stream
// collects, and a failing file turns into the writer's error.
#include "hosts/host_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bit_writer.h"
#include "suite_streams.h"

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

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::vector<uint8_t> out;
  if (std::FILE* f = std::fopen(path.string().c_str(), "rb")) {
    out = read_all(f);
    std::fclose(f);
  }
  return out;
}

// TARNENC_TEST_STREAMS keeps each memory stream, freed by the host or by the
// encoder, under the test's name and its place among the test's streams;
// stopped, it keeps nothing.
TEST(SuiteStreams, KeepsEveryStreamUnderItsTestsName) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("tarnenc_suite_streams_" + std::to_string(std::random_device()()));
  const std::string before = suitestreams::keep_streams_in(dir.string().c_str());

  tarnhost::MemoryStream* first = tarnhost::memory_stream_open(64);
  tarnhost::MemoryStream* second = tarnhost::memory_stream_open(4096);
  write_some(&first->bs);
  const std::vector<uint8_t> first_bytes = first->bytes;
  const uint8_t tail[] = {0, 0, 1, 0xB7};
  second->bs.write_bytes(&second->bs, tail, sizeof tail);
  tarnhost::memory_stream_close(second);
  first->bs.free_stream(&first->bs);  // as the encoder frees a stream it owns

  suitestreams::keep_streams_in(nullptr);
  tarnhost::memory_stream_close(tarnhost::memory_stream_open(64));
  suitestreams::keep_streams_in(before.c_str());

  int files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
  const std::string name = "SuiteStreams.KeepsEveryStreamUnderItsTestsName.";
  EXPECT_EQ(read_file(dir / (name + "1.mpv")), first_bytes);
  EXPECT_EQ(read_file(dir / (name + "2.mpv")), std::vector<uint8_t>(tail, tail + sizeof tail));
  // Parameterised names carry '/': file names never do.
  EXPECT_EQ(suitestreams::stream_file_name("Presets/PresetTest", "Encodes/DVD PAL", 3),
            "Presets_PresetTest.Encodes_DVD_PAL.3.mpv");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnenc
