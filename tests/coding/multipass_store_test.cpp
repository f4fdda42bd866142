/*
 * Drives a multipass store, which keeps up to eight numbered files in the current directory and is
 * controlled almost entirely by commands sent through notify. The fixture creates a store named
 * "stats" inside a temporary working directory, so index 3 becomes stats.md3, and cmd shortens the
 * calls. The tests follow files through opening, writing, reading and closing, then look at the
 * disk after finish or free_stream. The rest cover base name limits and the passing of unknown
 * commands to a chained store.
 */
#include "coding/multipass_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coding/multipass_store.h"
#include "multipass_tempdir.h"

namespace {

using tarnenc::create_multipass_store;

struct Record48 {
  int32_t w[12];
};

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cwd_.ok());
    s_ = create_multipass_store("stats");
    ASSERT_NE(s_, nullptr);
  }
  // Runs before cwd_ is destroyed, so the store is gone before the temporary directory is left. A
  // test that frees the store itself must set s_ to null, or it would be freed twice here.
  void TearDown() override {
    if (s_) s_->free_stream(s_);
  }
  int cmd(int32_t index, uint32_t command, void* data = nullptr, int32_t length = 0) {
    return s_->notify(s_, index, command, data, length);
  }
  // Words differ between records and within one, so a misplaced read shows up: record(2) holds 200
  // to 211.
  static Record48 record(int32_t tag) {
    Record48 r{};
    for (int i = 0; i < 12; ++i) r.w[i] = tag * 100 + i;
    return r;
  }
  mptest::ScopedTempCwd cwd_;
  bufstream* s_ = nullptr;
};

// A store is no byte stream: the writing operations are null, so calling one of them would crash.
// Data goes through notify instead.
TEST_F(Store, OnlyTheNotifyFinishAndFreeOperationsAreSet) {
  EXPECT_EQ(s_->space_left, nullptr);
  EXPECT_EQ(s_->reserve, nullptr);
  EXPECT_EQ(s_->commit, nullptr);
  EXPECT_EQ(s_->write_bytes, nullptr);
  EXPECT_EQ(s_->chunk_size, nullptr);
  EXPECT_NE(s_->notify, nullptr);
  EXPECT_NE(s_->finish, nullptr);
  EXPECT_NE(s_->free_stream, nullptr);
  EXPECT_NE(s_->private_state, nullptr);
}

TEST_F(Store, RecordsWrittenAreReadBackWithSizeRewindAndReopen) {
  ASSERT_EQ(cmd(0, MP_OPEN_WRITE), 0);
  EXPECT_EQ(cmd(0, MP_OPEN_WRITE), -1) << "second open of an open index";
  for (int k = 0; k < 3; ++k) {
    Record48 r = record(k);
    ASSERT_EQ(cmd(0, MP_WRITE, &r, 48), 0);
  }
  int32_t size = -1;
  // The size is asked while the file is open for writing and must include what was just written: 3
  // * 48 = 144.
  ASSERT_EQ(cmd(0, MP_SIZE, &size, 4), 0);
  EXPECT_EQ(size, 144);
  Record48 r = record(3);
  ASSERT_EQ(cmd(0, MP_WRITE, &r, 48), 0) << "the first file stayed open and appends";
  EXPECT_EQ(cmd(0, MP_SIZE, nullptr, 0), -1);
  ASSERT_EQ(cmd(0, MP_CLOSE), 0);
  EXPECT_EQ(cmd(0, MP_CLOSE), 0) << "closing a closed file succeeds";
  EXPECT_EQ(mptest::file_size("stats.md0"), 4 * 48);

  ASSERT_EQ(cmd(0, MP_OPEN_READ), 0);
  EXPECT_EQ(cmd(0, MP_OPEN_READ), -1);
  for (int k = 0; k < 4; ++k) {
    Record48 in{};
    ASSERT_EQ(cmd(0, MP_READ, &in, 48), 0);
    const Record48 want = record(k);
    EXPECT_EQ(std::memcmp(&in, &want, 48), 0) << k;
  }
  Record48 past{};
  EXPECT_EQ(cmd(0, MP_READ, &past, 48), -1) << "end of file";
  // Reaching the end neither closes the file nor blocks it; a rewind makes the first record
  // readable again.
  ASSERT_EQ(cmd(0, MP_REWIND), 0);
  Record48 first{};
  ASSERT_EQ(cmd(0, MP_READ, &first, 48), 0) << "the file stayed open after the failed read";
  EXPECT_EQ(first.w[0], 0);
  EXPECT_EQ(cmd(0, MP_CLOSE), 0);
}

TEST_F(Store, AShortTailIsNotAWholeRecord) {
  ASSERT_EQ(cmd(2, MP_OPEN_WRITE), 0);
  Record48 r = record(1);
  ASSERT_EQ(cmd(2, MP_WRITE, &r, 48), 0);
  // The file now holds 48 + 20 = 68 bytes, so the second 48-byte read finds only 20 and must fail
  // rather than report a partial record.
  ASSERT_EQ(cmd(2, MP_WRITE, &r, 20), 0);
  ASSERT_EQ(cmd(2, MP_CLOSE), 0);
  ASSERT_EQ(cmd(2, MP_OPEN_READ), 0);
  Record48 in{};
  EXPECT_EQ(cmd(2, MP_READ, &in, 48), 0);
  EXPECT_EQ(cmd(2, MP_READ, &in, 48), -1);
}

TEST_F(Store, CommandsOnClosedOrMissingFilesFail) {
  Record48 r{};
  int32_t size = 0;
  EXPECT_EQ(cmd(1, MP_OPEN_READ), -1) << "missing file";
  EXPECT_EQ(cmd(1, MP_WRITE, &r, 48), -1);
  EXPECT_EQ(cmd(1, MP_READ, &r, 48), -1);
  EXPECT_EQ(cmd(1, MP_REWIND), -1);
  EXPECT_EQ(cmd(1, MP_SIZE, &size, 4), -1);
  EXPECT_EQ(cmd(1, 0x100010u), -1) << "unknown command without a chained store";
}

TEST_F(Store, IndexesOutsideTheEightFailForEveryCommand) {
  for (int32_t index : {-1, 8, 1000}) {
    // Walks the command ids as one consecutive run from MP_OPEN_WRITE to MP_SIZE; a command
    // numbered outside that run is not covered by this loop.
    for (uint32_t c = MP_OPEN_WRITE; c <= MP_SIZE; ++c) {
      int32_t size = 0;
      EXPECT_EQ(cmd(index, c, &size, 4), -1) << index << " " << std::hex << c;
    }
    EXPECT_EQ(cmd(index, 0x100010u), -1);
  }
  EXPECT_FALSE(mptest::file_exists("stats.md8"));
  EXPECT_FALSE(mptest::file_exists("stats.md-1"));
}

TEST_F(Store, AllEightIndexesAreSeparateFiles) {
  for (int32_t i = 0; i < 8; ++i) {
    ASSERT_EQ(cmd(i, MP_OPEN_WRITE), 0) << i;
    Record48 r = record(i);
    // Each index gets its own length, from 4 bytes for index 0 to 32 for index 7, so writes
    // landing in the wrong file would change a size.
    ASSERT_EQ(cmd(i, MP_WRITE, &r, 4 * (i + 1)), 0);
  }
  for (int32_t i = 0; i < 8; ++i) {
    int32_t size = 0;
    ASSERT_EQ(cmd(i, MP_SIZE, &size, 4), 0);
    EXPECT_EQ(size, 4 * (i + 1));
  }
  // Finish closes the files still open, so their full lengths can be checked on disk.
  s_->finish(s_, 0);
  for (int32_t i = 0; i < 8; ++i)
    EXPECT_EQ(mptest::file_size("stats.md" + std::to_string(i)), 4 * (i + 1)) << i;
}

TEST_F(Store, DeleteRefusesAnOpenFileAndOtherwiseMarksAllForRemovalAtFinish) {
  for (int32_t i = 0; i < 8; ++i) {
    ASSERT_EQ(cmd(i, MP_OPEN_WRITE), 0);
    ASSERT_EQ(cmd(i, MP_CLOSE), 0);
  }
  ASSERT_EQ(cmd(3, MP_OPEN_WRITE), 0);
  EXPECT_EQ(cmd(3, MP_DELETE), -1) << "open index";
  ASSERT_EQ(cmd(3, MP_CLOSE), 0);
  // Finish does not end the store's life: the commands below still work on it, and a later finish
  // acts on flags set in between.
  s_->finish(s_, 0);
  EXPECT_TRUE(mptest::file_exists("stats.md3")) << "the refused delete set no flag";

  // Two effects: stats.md5 goes at once, and all eight indexes are marked for removal at the next
  // finish.
  ASSERT_EQ(cmd(5, MP_DELETE), 0);
  EXPECT_FALSE(mptest::file_exists("stats.md5"));
  EXPECT_EQ(cmd(6, MP_DELETE), 0);
  EXPECT_EQ(cmd(5, MP_DELETE), 0) << "succeeds for a missing file too";
  // Left open on purpose, so the finish below has to close and remove a file that is in use.
  ASSERT_EQ(cmd(1, MP_OPEN_WRITE), 0) << "still usable";
  s_->finish(s_, 0);
  for (int32_t i = 0; i < 8; ++i)
    EXPECT_FALSE(mptest::file_exists("stats.md" + std::to_string(i))) << i;
}

TEST_F(Store, DeleteOnDoneRemovesTheFilesWhenTheStoreIsFreed) {
  ASSERT_EQ(cmd(0, MP_OPEN_WRITE), 0);
  // Unlike MP_DELETE, this is accepted while the file is open, because removal waits until the
  // store is done.
  ASSERT_EQ(cmd(0, MP_DELETE_ON_DONE), 0);
  ASSERT_EQ(cmd(9, MP_DELETE_ON_DONE), -1);
  s_->free_stream(s_);
  s_ = nullptr;
  EXPECT_FALSE(mptest::file_exists("stats.md0"));
}

TEST(StoreName, UnusableBaseNamesGiveNoStore) {
  mptest::ScopedTempCwd cwd;
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(create_multipass_store(nullptr), nullptr);
  EXPECT_EQ(create_multipass_store(""), nullptr);
  // One character over the limit: 2047 is the longest base name accepted.
  EXPECT_EQ(create_multipass_store(std::string(2048, 'a').c_str()), nullptr);
  // The files belong in the current directory: no name may lead elsewhere.
  EXPECT_EQ(create_multipass_store("../escape"), nullptr);
  EXPECT_EQ(create_multipass_store("/tmp/abs"), nullptr);
  EXPECT_EQ(create_multipass_store("sub/dir"), nullptr);

  bufstream* longest = create_multipass_store(std::string(2047, 'b').c_str());
  ASSERT_NE(longest, nullptr) << "2047 characters are allowed";
  // The name with its suffix is longer than a file name may be: the open
  // fails cleanly instead of writing past a buffer or a cut-off name.
  EXPECT_EQ(longest->notify(longest, 0, MP_OPEN_WRITE, nullptr, 0), -1);
  longest->free_stream(longest);

  // Two dots without a slash cannot leave the directory once the suffix is added: ".." and ".md4"
  // make the plain file name "...md4".
  bufstream* dotted = create_multipass_store("..");
  ASSERT_NE(dotted, nullptr);
  ASSERT_EQ(dotted->notify(dotted, 4, MP_OPEN_WRITE, nullptr, 0), 0);
  dotted->finish(dotted, 0);
  EXPECT_TRUE(mptest::file_exists("...md4"));
  dotted->free_stream(dotted);
}

TEST(StoreName, FileNamesAreBoundedToTheirBuffer) {
  char small[12];
  // "vbrdata.md7" is 11 characters and fills the 12 bytes exactly with its terminator. One more
  // letter needs 13, so the call returns false but still leaves the buffer terminated.
  EXPECT_TRUE(tarnenc::multipass_file_name(small, sizeof small, "vbrdata", 7));
  EXPECT_STREQ(small, "vbrdata.md7");
  EXPECT_FALSE(tarnenc::multipass_file_name(small, sizeof small, "vbrdata1", 7));
  EXPECT_EQ(small[sizeof small - 1], '\0');
}

// A further store behind the library's: the unknown commands reach it.
struct ChainProbe {
  // Must come first, since probe_of casts a bufstream pointer back to the probe.
  bufstream bs{};
  int notified = 0, finished = 0, freed = 0;
  uint32_t last = 0;
};
ChainProbe* probe_of(bufstream* bs) { return reinterpret_cast<ChainProbe*>(bs); }

TEST_F(Store, UnknownCommandsFinishAndFreeReachTheChainedStore) {
  ChainProbe chain;
  chain.bs.notify = [](bufstream* bs, int32_t, uint32_t id, void*, int32_t) -> int32_t {
    probe_of(bs)->notified++;
    probe_of(bs)->last = id;
    return 7;
  };
  chain.bs.finish = [](bufstream* bs, int32_t) { probe_of(bs)->finished++; };
  chain.bs.free_stream = [](bufstream* bs) { probe_of(bs)->freed++; };
  // The chain is set directly in the store's state, and the store then forwards to it.
  static_cast<tarnenc::MultipassStoreState*>(s_->private_state)->chain = &chain.bs;
  EXPECT_EQ(cmd(0, 0x200000u), 7);
  EXPECT_EQ(chain.last, 0x200000u);
  // The index is checked before forwarding, so index 8 gets -1 and the probe's count stays at 1.
  EXPECT_EQ(cmd(8, 0x200000u), -1);
  EXPECT_EQ(chain.notified, 1);
  s_->finish(s_, 0);
  EXPECT_EQ(chain.finished, 1);
  // Freed here and not in TearDown, because freeing reaches into chain, a local that no longer
  // exists by then.
  s_->free_stream(s_);
  s_ = nullptr;
  EXPECT_EQ(chain.freed, 1);
}

}  // namespace
