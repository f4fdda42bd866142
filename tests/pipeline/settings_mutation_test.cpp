// Seeded runs of mutated settings records through the whole lifecycle: a
// preset record with a few words set to edge values (and speed levels from
// the whole int32 range), then New, Init, a few small frames, Done, Free.
// Whatever the record says, the encoder either refuses it or codes it without
// undefined behaviour (the sanitizer build halts on the first report) and
// without a crash. TARNENC_MUTATION_SEED and TARNENC_MUTATIONS choose the
// run (the suite's share is small; longer runs are made by hand).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "host_streams.h"
#include "tarnenc/tarnenc.h"

namespace {

// Builds each test record in mutate and plays it through the encoder in run_one, while the test at
// the end loops, counts the coded records and checks their share. The tables of presets, edge
// words, edge rates and rate offsets feed mutate, which draws from them with the one generator the
// test passes in. A mutation changes the record as raw bytes, so it can land on a field whatever
// its type. The encoder's messages go to a function that discards them, handed out by the resolver
// for names containing "printf".
int quiet(const char*, ...) { return 0; }
void* quiet_resolver(const char* name) {
  if (std::strstr(name, "printf")) return reinterpret_cast<void*>(quiet);
  return nullptr;
}

const int32_t kPresets[] = {TARNENC_PRESET_MPEG1,
                            TARNENC_PRESET_MPEG2,
                            TARNENC_PRESET_VCD,
                            TARNENC_PRESET_SVCD,
                            TARNENC_PRESET_DVD,
                            TARNENC_PRESET_DVD_MPEG1,
                            TARNENC_PRESET_DVD_VR_MPEG1,
                            TARNENC_PRESET_DVB,
                            TARNENC_PRESET_MICROMV,
                            TARNENC_PRESET_DVHS,
                            TARNENC_PRESET_ATSC,
                            TARNENC_PRESET_HDV_HD1,
                            TARNENC_PRESET_HDV_HD2,
                            TARNENC_PRESET_D10_25,
                            TARNENC_PRESET_D10_MATRIX_50,
                            TARNENC_PRESET_HDDVD,
                            TARNENC_PRESET_BD,
                            TARNENC_PRESET_XDCAM_1440_CBR25,
                            TARNENC_PRESET_XDCAM_1440_HALF_VBR8,
                            TARNENC_PRESET_XDCAM_422_720_CBR50};

// Values sit on or beside limits where arithmetic tends to break: the int32 maximum overflows when
// one is added, the minimum overflows when negated, and the minimum plus one is the lowest value
// that can still be negated.
const int32_t kEdgeWords[] = {0,
                              1,
                              -1,
                              2,
                              3,
                              7,
                              8,
                              15,
                              16,
                              31,
                              32,
                              100,
                              101,
                              255,
                              256,
                              1000,
                              65535,
                              65536,
                              16777216,
                              1 << 30,
                              std::numeric_limits<int32_t>::max(),
                              std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::min() + 1,
                              -2};

// 3e9 no longer fits an int32 and 1e300 fits no integer type, so an unchecked conversion is
// undefined. NaN compares false with every bound, so it passes a check written as "below low or
// above high".
const double kEdgeRates[] = {0,
                             -1,
                             1,
                             400,
                             1e5,
                             1.5e6,
                             9.8e6,
                             8e7,
                             3e9,
                             1e300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};

const size_t kRateFields[] = {
    offsetof(mpeg_v_settings, frame_rate), offsetof(mpeg_v_settings, bit_rate),
    offsetof(mpeg_v_settings, max_bit_rate), offsetof(mpeg_v_settings, avg_bit_rate),
    offsetof(mpeg_v_settings, min_bit_rate)};

// Offsets of the record's 32-bit words (the part after the matrices is one
// byte off the word grid).
std::vector<size_t> word_offsets() {
  std::vector<size_t> w;
  for (size_t o = 0; o < offsetof(mpeg_v_settings, intra_matrix); o += 4) w.push_back(o);
  // The bound o + 4 <= sizeof keeps a four-byte write at the last offset inside the record.
  for (size_t o = offsetof(mpeg_v_settings, size_alignment_log2); o + 4 <= sizeof(mpeg_v_settings);
       o += 4)
    w.push_back(o);
  return w;
}

// Base 0 lets the value be decimal, hexadecimal with 0x or octal with a leading 0. An unset or
// empty variable gives the fallback, but text without a number gives 0.
uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// w and h repeat the final sizes in s, so run_one can build frames that match the record.
struct Mutation {
  mpeg_v_settings s;
  int w, h;
  bool single;
};

// The order of draws is part of what a seed means: adding or removing one, or resizing a table,
// changes the records that follow.
Mutation mutate(std::mt19937_64& rng, const std::vector<size_t>& words) {
  Mutation m;
  const int32_t preset = kPresets[rng() % std::size(kPresets)];
  tarnEncDefaults(&m.s, preset, int(rng() % 2));
  if (rng() % 4 == 0)
    tarnEncPerformance(&m.s, int32_t(rng() % 4), kEdgeWords[rng() % std::size(kEdgeWords)]);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&m.s);
  const int changes = 1 + int(rng() % 4);
  for (int c = 0; c < changes; ++c) {
    // One draw in eight goes to each of the first three cases and five in eight to edge values.
    // Changes may hit the same bytes, and then the last one stands.
    switch (rng() % 8) {
      case 0: {  // a rate
        const double v = kEdgeRates[rng() % std::size(kEdgeRates)];
        // These offsets need not be aligned for their type, so values are copied in with memcpy
        // instead of through a cast pointer.
        std::memcpy(bytes + kRateFields[rng() % std::size(kRateFields)], &v, sizeof v);
        break;
      }
      case 1: {  // a matrix or search-mode byte
        const size_t o = offsetof(mpeg_v_settings, intra_matrix) + rng() % (4 * 64 + 1);
        bytes[o] = uint8_t(rng());
        break;
      }
      case 2: {  // a random word
        const uint32_t v = uint32_t(rng());
        std::memcpy(bytes + words[rng() % words.size()], &v, sizeof v);
        break;
      }
      default: {  // an edge value
        const int32_t v = kEdgeWords[rng() % std::size(kEdgeWords)];
        std::memcpy(bytes + words[rng() % words.size()], &v, sizeof v);
        break;
      }
    }
  }
  // Small pictures keep the run short; sizes outside stay for validation.
  int32_t w = m.s.horizontal_size, h = m.s.vertical_size;
  // Positive widths fold into 16 to 192 and heights into 16 to 160: 720x576 becomes 28x157, since
  // 720 % 177 is 12 and 576 % 145 is 141. Zero and negative sizes pass unchanged.
  if (w > 0) w = 16 + w % 177;
  if (h > 0) h = 16 + h % 145;
  m.s.horizontal_size = w;
  m.s.vertical_size = h;
  m.w = w;
  m.h = h;
  m.single = rng() % 4 != 0;
  // Set after the mutations, so that none of them can clear the bit again.
  if (m.single) m.s.settings_flags |= 0x20000u;
  return m;
}

// True when the record was accepted and coded.
bool run_one(const Mutation& m) {
  // The encoder takes a non-const pointer, so it gets a copy and the caller's record stays as
  // drawn.
  mpeg_v_settings s = m.s;
  EncoderContext* enc = tarnEncNew(quiet_resolver, &s, 0, -1, 0, 0);
  if (!enc) return false;
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(4096);
  // Init runs even for sizes of zero or less; the size test then guards the buffer below, where a
  // negative size cast to size_t would ask for a huge allocation.
  if (tarnEncInit(enc, &out->bs, 0, nullptr) == 0 && m.w > 0 && m.h > 0) {
    // Two bytes a pixel exceed the one and a half of I420 and leave room for chroma rounded up at
    // odd sizes.
    std::vector<uint8_t> frame(size_t(m.w) * m.h * 2, 0);
    for (int i = 0; i < 6; ++i) {
      for (size_t k = 0; k < frame.size(); ++k) frame[k] = uint8_t((k * 7 + size_t(i) * 13) >> 2);
      // Frame 3 is a repeat, with coded frames put before and after it.
      if (tarnEncPutFrame(enc, frame.data(), m.w, m.w, m.h, TARNENC_FOURCC('I', '4', '2', '0'),
                          i == 3 ? PUT_REPEAT_FRAME : 0, nullptr) < 0)
        break;
    }
  }
  // Done and Free also run when Init refused or a put failed. The stream is closed after both,
  // because Init gave the encoder a pointer to it, and its bytes are checked before closing
  // releases them.
  tarnEncDone(enc, 0);
  tarnEncFree(enc);
  const bool coded = !out->bytes.empty();
  tarnhost::memory_stream_close(out);
  return coded;
}

TEST(SettingsMutation, SeededRunCodesOrRefusesEveryRecord) {
  const uint64_t seed = env_number("TARNENC_MUTATION_SEED", 20261226);
  const uint64_t count = env_number("TARNENC_MUTATIONS", 3000);
  const std::vector<size_t> words = word_offsets();
  std::mt19937_64 rng(seed);
  uint64_t coded = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Record i depends on all draws before it, so reaching it again takes the same seed and a
    // count of at least i + 1.
    const Mutation m = mutate(rng, words);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " record " << i);
    coded += run_one(m);
  }
  std::printf("[ info ] %llu mutated records from seed %llu, %llu of them coded\n",
              (unsigned long long)count, (unsigned long long)seed, (unsigned long long)coded);
  // Guards against a run that passes because nearly everything was refused: with 3000 records, at
  // least 751 must produce output. The comparison is strict, so a count of 0 fails.
  EXPECT_GT(coded, count / 4) << "the mutations should mostly reach the coder";
}

}  // namespace
