// The Linux side of the Windows build's decoder checks: the hand-over folder
// that the wine run leaves its streams in (tests/support/oracle_decoders.h).
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "oracle_decoders.h"

namespace {

// Two servers of one folder (one started by hand beside the test script's):
// each stream gets the decode of its own bytes. A server that reached a
// stream the other had decoded and removed in the meantime once stored the
// decoder's complaint about the missing file as the stream's decode, and the
// Windows test that handed it over failed on it in every later run.
TEST(HandOver, TwoServersOfOneFolderStoreOnlyDecodesOfTheStreams) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed";
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2dec")) << "mpeg2dec is needed";
  const std::string folder = oracle::oracle_temp_path("handover_two_servers");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/pending");
  const std::string made = folder + "/made.m2v";
  const std::vector<uint8_t> base = oracle::oracle_make_stream(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 "
      "-c:v mpeg2video -g 3 -bf 0 -f mpeg2video " +
          made,
      made);
  ASSERT_FALSE(base.empty());
  // Streams that differ only by zero bytes in front of the end code, each
  // pending for both tools.
  constexpr int kStreams = 24;
  std::vector<std::string> keys;
  for (int k = 0; k < kStreams; ++k) {
    std::vector<uint8_t> s = base;
    s.insert(s.end(), size_t(k), 0);
    s.insert(s.end(), {0, 0, 1, 0xB7});
    for (const char* tool : {"mpeg2dec", "ffmpeg_stuffed"}) {
      keys.push_back(oracle::oracle_handover_key(tool, 1, s));
      ASSERT_TRUE(oracle::oracle_write_file(folder + "/pending/" + keys.back() + ".m2v", s));
    }
  }
  std::vector<pid_t> servers;
  for (int n = 0; n < 2; ++n) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int round = 0; round < 4; ++round) oracle::oracle_decode_handed_over(folder);
      _exit(0);
    }
    servers.push_back(pid);
  }
  for (pid_t pid : servers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  for (const std::string& key : keys) {
    oracle::DecodeResult r;
    ASSERT_TRUE(oracle::oracle_load_handed_over(folder + "/" + key + ".dec", &r)) << key;
    EXPECT_TRUE(r.clean()) << key << ": " << r.diagnostics;
    EXPECT_EQ(r.pictures.size(), 3u) << key;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
#endif
