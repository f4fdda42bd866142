// What the host hears through its stream and hooks: the frame statistics,
// GOP-start and buffer-fullness records, stream records, picture reports, and
// a resumed encode from a start frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encode_harness.h"
#include "oracle_decoders.h"
#include "pipeline_stream.h"

using namespace pipetest;

namespace {

struct Host : ApiHost {
  explicit Host(int N = 6, int M = 3) : ApiHost(416, 96, N, M) {}
};

std::vector<int32_t> report_words;
int reports = 0;
void on_report(const int32_t* r) {
  ++reports;
  report_words.assign(r, r + 15);
}

struct ReportRequest {
  int32_t reserved;
  int32_t tag;
  int32_t user;
  void (*callback)(const int32_t*);
};

}  // namespace

TEST(Records, StatisticsGopAndBufferRecordsReachTheHost) {
  Host host;
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
  const int frames = 13;
  for (int i = 0; i < frames; ++i) ASSERT_EQ(host.put(i), 0);
  ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
  const auto stats = host.out->notifications(0xf000001);
  ASSERT_EQ(int(stats.size()), frames);
  for (size_t i = 0; i < stats.size(); ++i) {
    ASSERT_EQ(stats[i]->info_size, 128);
    uint32_t coded;
    std::memcpy(&coded, stats[i]->info.data() + 4, 4);
    EXPECT_EQ(coded, i + 1);
  }
  const auto vbv = host.out->notifications(0xf000002);
  EXPECT_EQ(int(vbv.size()), frames);
  for (const auto* e : vbv) {
    int32_t size;
    std::memcpy(&size, e->info.data() + 16, 4);
    EXPECT_EQ(size, host.s.vbv_buffer_size * 16384);
  }
  const StreamInfo si = parse_stream(host.out->bytes);
  int i_pictures = 0;
  for (const auto& p : si.pictures) i_pictures += p.type == 1;
  const auto gop = host.out->notifications(0xf0008);
  EXPECT_EQ(int(gop.size()), i_pictures);
  ASSERT_FALSE(gop.empty());
  EXPECT_EQ(gop[0]->info_size, 16);
}

TEST(Records, StreamRecordAndPictureReportTravelWithTheirFrame) {
  Host host;
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
  reports = 0;
  int32_t stream_record[5] = {11, 22, 33, 44, 0};
  ReportRequest req{0, 77, 88, on_report};
  for (int i = 0; i < 4; ++i) {
    if (i == 2) {
      void* opts[] = {&req, stream_record};
      ASSERT_EQ(host.put(i, PUT_PICTURE_REPORT | PUT_STREAM_RECORD, opts), 0);
    } else {
      ASSERT_EQ(host.put(i), 0);
    }
  }
  ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
  EXPECT_EQ(reports, 1);
  ASSERT_EQ(report_words.size(), 15u);
  EXPECT_EQ(report_words[0], 3);
  EXPECT_EQ(report_words[1], 77);
  EXPECT_EQ(report_words[2], 88);
  EXPECT_EQ(report_words[7], 2);  // temporal_reference of display frame 2
  EXPECT_GT(report_words[4], 0);  // bits of the picture
  const auto recs = host.out->notifications(0xf000000);
  ASSERT_EQ(recs.size(), 1u);
  int32_t words[6];
  std::memcpy(words, recs[0]->info.data(), 24);
  EXPECT_EQ(words[0], 11);
  EXPECT_EQ(words[3], 44);
  EXPECT_EQ(words[4], 0);
}

TEST(Records, ResumingFromAStartFrameCodesTheFollowingFrames) {
  Host host(12, 1);
  std::vector<uint8_t> start_pic(size_t(host.w) * host.h * 3 / 2);
  draw_frame(start_pic.data(), start_pic.data() + host.w * host.h,
             start_pic.data() + host.w * host.h * 5 / 4, host.w, host.h, host.w / 2, host.h / 2, 99,
             0);
  StartFrameRecord start{};
  start.frame_number = 5;
  start.gop_frame_number = 0;
  start.picture.width = host.w;
  start.picture.height = host.h;
  start.picture.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
  start.picture.plane[0] = start_pic.data();
  start.picture.stride[0] = host.w;
  void* opts[] = {&start};
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, INIT_START_FRAME, opts), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(host.put(i), 0);
  ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
  const StreamInfo si = parse_stream(host.out->bytes);
  EXPECT_EQ(si.pictures.size(), 10u);
  // the start frame is the reference already coded: the stream continues with P pictures
  ASSERT_FALSE(si.pictures.empty());
  EXPECT_EQ(si.pictures[0].type, 2) << display_types(si);
}

TEST(Records, TheFinishingReportIsPrinted) {
  // The report prints the time per frame in thousandths of a second: full
  // DVD pictures on one thread take several of them each, a small picture on
  // all threads may take less than half of one and print 0.000.
  EncodeJob job;
  job.preset = TARNENC_PRESET_DVD;
  job.width = 720;
  job.height = 576;
  job.frames = 9;
  job.single_thread = true;
  job.recon = false;
  const EncodeResult r = run_encode(job);
  for (const char* line :
       {"I:Initializing video encoder", "I:Finishing video encoder",
        "I:   Frame width/height = 720x576", "I:   Frame size avg = ", "I:   Bitrate avg = ",
        "I:   Mquant avg  =", "I:   I:mquant=", "I:   P:mquant=", "I:   B:mquant=",
        "I:   ::mquant=", "I:   Total size  = ", "I:   Total time: "})
    EXPECT_TRUE(r.has(line)) << line;
  EXPECT_FALSE(r.has("encoding aborted"));
  EXPECT_GT(r.max_bitrate_reported, 0u);
  // An encode well under a second still reports the time it took per frame.
  double per_frame = 0;
  for (const std::string& m : r.messages)
    if (const size_t at = m.find("time per frame: "); at != std::string::npos)
      per_frame = std::atof(m.c_str() + at + 16);
  EXPECT_GT(per_frame, 0.0);
}

TEST(Records, QualityReportingMeasuresTheReconstruction) {
  Host host;
  host.s.quality_report_level = 2;
  host.recreate();
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(host.put(i), 0);
  ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
  const auto stats = host.out->notifications(0xf000001);
  ASSERT_EQ(stats.size(), 7u);
  for (const auto* e : stats) {
    double psnr_y, avg_y;
    std::memcpy(&psnr_y, e->info.data() + 40, 8);
    std::memcpy(&avg_y, e->info.data() + 72, 8);
    EXPECT_GT(psnr_y, 25.0);
    EXPECT_LT(psnr_y, 99.0);
    EXPECT_GT(avg_y, 25.0);
  }
  bool frame_line = false, report_line = false;
  for (const auto& m : captured_messages()) {
    frame_line |= m.rfind("I:Frame 0(I): QP (avg.) = ", 0) == 0;
    report_line |=
        m.rfind("I:   PSNR Y/U/V (avg.) = ", 0) == 0 && m.find("inf") == std::string::npos;
  }
  EXPECT_TRUE(frame_line);
  EXPECT_TRUE(report_line);
}

TEST(Records, RepeatedDroppedAndConvertOnlyFrames) {
  Host host(12, 3);
  host.s.drop_period = 4;  // every fourth frame is dropped
  host.recreate();
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
  int put = 0;
  for (int i = 0; i < 12; ++i, ++put) ASSERT_EQ(host.put(i), 0);
  // a repeated frame shows the frame before it
  ASSERT_EQ(tarnEncPutFrame(host.enc, nullptr, 0, 0, 0, 0, PUT_REPEAT_FRAME, nullptr), 0);
  ++put;
  // convert-only: the caller's descriptor gets the converted picture, nothing is coded
  std::vector<uint8_t> copy(size_t(host.w) * host.h * 3 / 2, 0);
  OutputFrameDesc d{};
  d.width = host.w;
  d.height = host.h;
  d.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
  d.plane[0] = copy.data();
  d.plane[1] = copy.data() + host.w * host.h;
  d.plane[2] = d.plane[1] + host.w * host.h / 4;
  d.stride[0] = host.w;
  d.stride[1] = d.stride[2] = host.w / 2;
  void* opts[] = {&d};
  ASSERT_EQ(host.put(500, PUT_CONVERT_ONLY | PUT_SOURCE_OUT, opts), 0);
  EXPECT_EQ(d.flags & 0x120u, 0x120u);
  EXPECT_EQ(read_frame_number(copy.data(), host.w, host.w, host.h), 500);
  ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
  const StreamInfo si = parse_stream(host.out->bytes);
  // 13 frames put, every fourth dropped (frames 4, 8, 12 counting from 1)
  EXPECT_EQ(int(si.pictures.size()), put - put / 4);
  // the repeated frame (the last one kept) decodes as a copy of the frame before it
  const std::string path = oracle::oracle_temp_path("repeat.m2v");
  oracle::oracle_write_file(path, host.out->bytes);
  const oracle::DecodeResult dec = oracle::oracle_decode_mpeg2dec(path, 1);
  std::remove(path.c_str());
  ASSERT_EQ(dec.pictures.size(), si.pictures.size());
  const auto& last = dec.pictures.back().y;
  const auto& before = dec.pictures[dec.pictures.size() - 2].y;
  EXPECT_EQ(read_frame_number(last.data(), host.w, host.w, host.h),
            read_frame_number(before.data(), host.w, host.w, host.h));
}

// Convert-only copies in packed formats: a format the output writes is filled
// (here "UYVY", compared with the planar copy); one it cannot write is marked
// done but not filled, with a warning naming it.
TEST(Records, ConvertOnlyPackedCopiesAndRefusedFormats) {
  Host host(12, 3);
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
  const int w = host.w, h = host.h;
  std::vector<uint8_t> planar(size_t(w) * h * 3 / 2, 0), uyvy(size_t(w) * h * 2, 0), r24c(64, 7);
  OutputFrameDesc d[3] = {};
  d[0].width = d[1].width = w;
  d[0].height = d[1].height = h;
  d[0].fourcc = TARNENC_FOURCC('I', '4', '2', '0');
  d[0].plane[0] = planar.data();
  d[0].plane[1] = planar.data() + w * h;
  d[0].plane[2] = d[0].plane[1] + w * h / 4;
  d[0].stride[0] = w;
  d[0].stride[1] = d[0].stride[2] = w / 2;
  d[1].fourcc = TARNENC_FOURCC('U', 'Y', 'V', 'Y');
  d[1].plane[0] = uyvy.data();
  d[1].stride[0] = 2 * w;
  void* opts[] = {&d[0], &d[1]};
  ASSERT_EQ(host.put(7, PUT_CONVERT_ONLY | PUT_SOURCE_OUT | PUT_RECON_OUT, opts), 0);
  EXPECT_EQ(d[1].flags & 0x120u, 0x120u);
  // Progressive pictures: rows 2k and 2k+1 share chroma row k; interlaced
  // ones take each field's own chroma rows.
  const bool progressive = host.s.pulldown || host.s.progressive_frame;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* px = &uyvy[size_t(y) * 2 * w + 2 * x];
      const auto clamp = [](int v, int hi) { return v < 16 ? 16 : v > hi ? hi : v; };
      ASSERT_EQ(px[1], clamp(planar[size_t(y) * w + x], 235)) << y << "," << x;
      const uint8_t* chroma = d[0].plane[(x & 1) ? 2 : 1];
      const int c = progressive ? y / 2 : 2 * (y / 4) + (y & 1);
      ASSERT_EQ(px[0], clamp(chroma[size_t(c) * (w / 2) + x / 2], 240)) << y << "," << x;
    }
  d[2].width = 8;
  d[2].height = 2;
  d[2].fourcc = TARNENC_FOURCC('R', '2', '4', 'C');  // read on input only
  d[2].plane[0] = r24c.data();
  d[2].stride[0] = 32;
  void* refused[] = {&d[2]};
  ASSERT_EQ(host.put(8, PUT_CONVERT_ONLY | PUT_SOURCE_OUT, refused), 0);
  EXPECT_EQ(d[2].flags & 0x120u, 0x100u) << "done, not filled";
  EXPECT_EQ(r24c, std::vector<uint8_t>(64, 7));
  bool warned = false;
  for (const auto& m : captured_messages())
    warned |= m.rfind("W:", 0) == 0 && m.find("'R24C'") != std::string::npos;
  EXPECT_TRUE(warned);
  ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
}

// Convert-only "I420" copies by the frame's size: -1 asks for the picture's
// own (the same bytes as a frame that names it), any other negative size is
// no frame (done, not filled, and the warning says why).
TEST(Records, ConvertOnlyFrameSizeOfMinusOne) {
  Host host(12, 3);
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
  const int w = host.w, h = host.h;
  struct Frame {
    std::vector<uint8_t> bytes;
    OutputFrameDesc d{};
    Frame(int w, int h, int32_t width, int32_t height) : bytes(size_t(w) * h * 3 / 2, 5) {
      d.width = width;
      d.height = height;
      d.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
      d.plane[0] = bytes.data();
      d.plane[1] = bytes.data() + w * h;
      d.plane[2] = d.plane[1] + w * h / 4;
      d.stride[0] = w;
      d.stride[1] = d.stride[2] = w / 2;
    }
  };
  Frame named(w, h, w, h), whole(w, h, -1, -1), none(w, h, -2, h);
  void* both[] = {&named.d, &whole.d};
  ASSERT_EQ(host.put(7, PUT_CONVERT_ONLY | PUT_SOURCE_OUT | PUT_RECON_OUT, both), 0);
  EXPECT_EQ(named.d.flags & 0x120u, 0x120u);
  EXPECT_EQ(whole.d.flags & 0x120u, 0x120u);
  EXPECT_NE(named.bytes, std::vector<uint8_t>(named.bytes.size(), 5));
  EXPECT_EQ(whole.bytes, named.bytes);
  void* refused[] = {&none.d};
  ASSERT_EQ(host.put(8, PUT_CONVERT_ONLY | PUT_SOURCE_OUT, refused), 0);
  EXPECT_EQ(none.d.flags & 0x120u, 0x100u) << "done, not filled";
  EXPECT_EQ(none.bytes, std::vector<uint8_t>(none.bytes.size(), 5));
  bool warned = false;
  for (const auto& m : captured_messages())
    warned |= m.rfind("W:", 0) == 0 && m.find("has no size (-2x") != std::string::npos;
  EXPECT_TRUE(warned);
  ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
}

// tarnEncPut: 32-bit BGR rows of the coded width, as the README's host does.
TEST(Records, RgbFramesThroughTarnEncPut) {
  Host host(12, 3);
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
  const int stride = host.w * 4;  // 416 is a multiple of 16: coded width = width
  std::vector<uint8_t> bgr(size_t(stride) * host.h);
  for (int i = 0; i < 8; ++i) {
    draw_frame(host.frame.data(), host.frame.data() + host.w * host.h,
               host.frame.data() + host.w * host.h * 5 / 4, host.w, host.h, host.w / 2, host.h / 2,
               i, 0);
    for (int y = 0; y < host.h; ++y)
      for (int x = 0; x < host.w; ++x) {
        uint8_t* p = &bgr[size_t(y) * stride + size_t(x) * 4];
        p[0] = p[1] = p[2] = host.frame[size_t(y) * host.w + x];
        p[3] = 0;
      }
    ASSERT_EQ(tarnEncPut(host.enc, bgr.data()), 0);
  }
  ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
  const std::string path = oracle::oracle_temp_path("rgb.m2v");
  oracle::oracle_write_file(path, host.out->bytes);
  const oracle::DecodeResult d = oracle::oracle_decode_mpeg2dec(path, 1);
  std::remove(path.c_str());
  ASSERT_TRUE(d.clean()) << d.diagnostics;
  ASSERT_EQ(d.pictures.size(), 8u);
  for (size_t i = 0; i < d.pictures.size(); ++i)
    EXPECT_EQ(read_frame_number(d.pictures[i].y.data(), d.width, d.width, d.height), int(i));
}
