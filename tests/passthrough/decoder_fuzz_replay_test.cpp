// Replays the fuzz targets' corpus (seeded from real streams, plus every
// input that once made a target fail) under whatever sanitizers the suite
// was built with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "decoder_fuzz_targets.h"
#include "put_fuzz_target.h"

namespace {

// Each target's directory name is resolved under the source tree; its regular files are listed,
// loaded whole and passed one at a time to that target's entry point, which must return 0.
std::vector<std::filesystem::path> corpus(const char* name) {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir =
      std::filesystem::path(TARNENC_SOURCE_DIR) / "tests/passthrough/fuzz_corpus" / name;
  // Not recursive and in unspecified order; a missing directory throws, which fails the test.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  return files;
}

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  // Binary mode and stream-buffer iterators keep every byte, whitespace included.
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

TEST(DecoderFuzzCorpus, EveryInputRunsClean) {
  struct Target {
    const char* dir;
    int (*run)(const uint8_t*, size_t);
  };
  const Target targets[] = {{"pictures", fuzz_decoder_pictures},
                            {"headers", fuzz_header_parser},
                            {"puts", fuzz_pre_encoded_puts}};
  for (const Target& t : targets) {
    std::vector<std::filesystem::path> files = corpus(t.dir);
    // Without this minimum an empty directory would pass with nothing run; five files already stop
    // the whole test.
    ASSERT_GE(files.size(), 6u) << t.dir;
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      std::vector<uint8_t> bytes = read_all(file);
      // An empty file arrives with size 0 and a possibly null pointer.
      EXPECT_EQ(0, t.run(bytes.data(), bytes.size()));
    }
  }
}

}  // namespace
