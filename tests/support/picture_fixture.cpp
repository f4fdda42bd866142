/*
 * Makes synthetic pictures, codes them through the encoder's slice coder in a context built by
 * hand, and has outside decoders confirm that the stream decodes to what the encoder
 * reconstructed. A test adds pictures, begins the sequence, codes the pictures in coding order,
 * ends the sequence and then takes the bytes. The reconstruction planes tie the steps together:
 * coding fills them, later pictures are predicted from them, and the final check compares the
 * decoders' output with them. A reference must therefore be coded before any picture that uses it.
 */
#include "picture_fixture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "coding/instance_quant.h"
#include "coding/skipped_picture.h"
#include "coding/slice_coder.h"
#include "coding/slice_workers.h"
#include "coding/stream_headers.h"
#include "common/bit_writer.h"
#include "kernels/prediction/motion_comp.h"
#include "kernels/quant.h"
#include "motion/macroblock_activity.h"
#include "rate/rate_control.h"
#include "test_context.h"

namespace tarnenc::test {

// The MPEG default intra matrix in row order, not zigzag order: entry 8 is the first of the second
// row.
const int16_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

namespace {

// The error callback gets no context argument, so it finds its encoder here. The constructor and
// both coding methods set it; with two encoders alive, messages go to the one that was built or
// began coding last.
TestEncoder* g_current = nullptr;

// Keeps encoder errors for the test to inspect. Text beyond 511 characters is cut off, and a
// message that arrives while no encoder is current is dropped.
int capture_error(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (g_current) g_current->errors.push_back(text);
  return 0;
}

int quiet_printf(const char*, ...) { return 0; }

// The quantiser the decision left in the macroblock's record.
int keep_macroblock_quantiser(const ::EncoderContext*, const MbInfo& mb, int) { return mb.mquant; }

}  // namespace

// Hands out pointers into this picture's vectors, so none of them may be resized while a context
// still holds the result.
PicturePlanes TestPicture::planes() {
  return PicturePlanes{src[0].data(), src[1].data(), src[2].data(), rec[0].data(),
                       rec[1].data(), rec[2].data(), nullptr};
}

// Width and height here are the coded ones, rounded up to whole macroblocks. A decoder returns the
// displayed size, so comparisons need stream sizes that are multiples of 16: a 180-wide decode
// holds fewer samples than the 192-wide plane, and oracle_psnr then gives 0.
oracle::PlaneRef TestPicture::rec_plane(int c) const {
  if (c == 0) return {rec[0].data(), stride, width, height};
  return {rec[c].data(), chroma_stride, width / 2, chroma_height};
}

// Fills by hand the parts of the context that the slice coder works with. The order matters:
// matrices are final before the quantiser tables are built, and the geometry is known before the
// per-macroblock arrays are sized from it.
TestEncoder::TestEncoder(const CodingOptions& o) : opt_(o) {
  g_current = this;
  ctx_ = tarnenc_test::new_test_context();
  host_ = tarnhost::memory_stream_open(o.chunk);
  EncoderParams& p = ctx_->params;
  p.video_type = o.mpeg2 ? 2 : 0;
  p.horizontal_size = o.width;
  p.vertical_size = o.height;
  p.aspect_ratio = o.mpeg2 ? 2 : 1;
  p.frame_rate_code = 3;
  p.frame_rate = 25.0;
  p.bit_rate = p.max_bit_rate = 4000000;
  p.rate_control_mode = RC_CBR;
  p.vbv_buffer_size = 112;
  p.N = 12;
  p.M = 3;
  p.profile = o.chroma_format == 2 ? 7 : 4;
  p.level = 8;
  p.progressive_sequence = o.progressive_sequence;
  p.chroma_format = o.chroma_format;
  p.intra_dc_precision = o.intra_dc_precision;
  std::memcpy(p.intra_matrix, kDefaultIntraMatrix, sizeof p.intra_matrix);
  for (int i = 0; i < 64; ++i) p.non_intra_matrix[i] = 16;
  if (o.load_matrices) {
    for (int i = 0; i < 64; ++i) {
      // Uneven values make a mixed-up coefficient order or a matrix missing from the headers show
      // in the decode. Intra entries after the first run from 10 to 49 (entry 1 is 17, entry 6 is
      // 10 + 42 % 40 = 12); non-intra entries run from 12 to 37.
      p.intra_matrix[i] = static_cast<int16_t>(i == 0 ? 8 : 10 + (i * 7) % 40);
      p.non_intra_matrix[i] = static_cast<int16_t>(12 + (i * 5) % 30);
    }
    p.load_intra_matrix = p.load_non_intra_matrix = 1;
  }
  // The chroma matrices follow the luma ones unless the 4:2:2 branch below replaces the intra one,
  // so this copy must come after the luma matrices are settled.
  std::memcpy(p.chroma_intra_matrix, p.intra_matrix, sizeof p.intra_matrix);
  std::memcpy(p.chroma_non_intra_matrix, p.non_intra_matrix, sizeof p.non_intra_matrix);
  if (o.load_matrices && o.chroma_format == 2) {
    for (int i = 0; i < 64; ++i)
      p.chroma_intra_matrix[i] = static_cast<int16_t>(i == 0 ? 8 : 20 + i % 13);
    p.load_chroma_intra_matrix = 2;
  }
  // Nonzero as soon as one matrix is loaded. With custom matrices in 4:2:2 the flags 1, 1 and 2
  // combine to 3.
  p.matrices_loaded = p.load_intra_matrix | p.load_non_intra_matrix | p.load_chroma_intra_matrix |
                      p.load_chroma_non_intra_matrix;
  ctx_->mpeg2_stream = o.mpeg2 ? 1 : 0;
  ctx_->host_services.err_printf = capture_error;
  ctx_->host_services.wrn_printf = quiet_printf;
  ctx_->host_services.inf_printf = quiet_printf;

  ctx_->geometry.blocks_per_mb = o.chroma_format == 2 ? 8 : 6;
  // Rounds up to whole macroblocks: a width of 180 gives 195 / 16 = 12 macroblocks and a coded
  // width of 192, while the parameters keep 180.
  ctx_->geometry.mb_width = (o.width + 15) / 16;
  ctx_->geometry.mb_height = (o.height + 15) / 16;
  ctx_->geometry.mb_rows = ctx_->geometry.mb_height;
  ctx_->geometry.coded_width = ctx_->geometry.mb_width * 16;
  ctx_->geometry.coded_height = ctx_->geometry.mb_height * 16;
  ctx_->geometry.picture_stride = ctx_->geometry.coded_width;
  ctx_->geometry.picture_chroma_stride = ctx_->geometry.coded_width / 2;
  ctx_->geometry.picture_height = ctx_->geometry.coded_height;
  ctx_->geometry.mb_count = ctx_->geometry.mb_width * ctx_->geometry.mb_height;
  slice_coder_init(ctx_, o.threads);

  install_pixel_kernels(&ctx_->kernels, o.cpu_flags, ctx_->mpeg2_stream);
  build_quant_tables(ctx_);

  // This object owns the arrays and the context only borrows their addresses, so they must keep
  // their size from here on.
  mb_.assign(ctx_->geometry.mb_count, MbInfo{});
  sav_mb_.assign(ctx_->geometry.mb_count, MbInfo{});
  mb_p_.assign(ctx_->geometry.mb_count, MbPInfo{});
  sav_mb_p_.assign(ctx_->geometry.mb_count, MbPInfo{});
  ctx_->mb = mb_.data();
  ctx_->sav_mb = sav_mb_.data();
  ctx_->mb_P = mb_p_.data();
  ctx_->sav_mb_P = sav_mb_p_.data();
  // One byte per predicted sample, 64 per block: 384 bytes per macroblock in 4:2:0, 512 in 4:2:2.
  pred_.assign(static_cast<size_t>(ctx_->geometry.mb_count) * ctx_->geometry.blocks_per_mb * 64, 0);
  ctx_->pred_planes.y = pred_.data();

  init_bit_writer(&ctx_->bit_writer, &host_->bs);
  ctx_->writer = &ctx_->bit_writer;
  ctx_->rate->bit_rate_in_use = p.bit_rate;
  // Unless a test brings its own function, the quantiser chosen in the macroblock record is used
  // as it stands, which keeps the coded result independent of rate control's choice.
  ctx_->slice_coder->macroblock_quantiser =
      o.macroblock_quantiser ? o.macroblock_quantiser : keep_macroblock_quantiser;
  if (o.intra_recheck) {
    ctx_->multipass_mode = 2;
    p.motion_search_mode = 2 << 1;
  }
}

TestEncoder::~TestEncoder() {
  // The slice coder is released through the context, so it goes first.
  slice_coder_free(ctx_);
  tarnenc_test::free_test_context(ctx_);
  tarnhost::memory_stream_close(host_);
  // Cleared only when it still points here; a newer encoder goes on capturing its errors.
  if (g_current == this) g_current = nullptr;
}

// Returns the index by which the coding methods know the picture. The same seed and motion give
// the same picture. The pattern moves left by motion samples, so the sample at x = 10 with motion
// 4 has the pattern of x = 14 without motion; the noise does not move with it.
int TestEncoder::add_picture(uint32_t seed, int motion) {
  auto pic = std::make_unique<TestPicture>();
  pic->width = ctx_->geometry.coded_width;
  pic->height = ctx_->geometry.coded_height;
  pic->stride = ctx_->geometry.picture_stride;
  pic->chroma_stride = ctx_->geometry.picture_chroma_stride;
  pic->chroma_height = opt_.chroma_format == 2 ? pic->height : pic->height / 2;
  std::mt19937 rng(seed);
  pic->src[0].resize(static_cast<size_t>(pic->stride) * pic->height);
  for (int y = 0; y < pic->height; ++y)
    for (int x = 0; x < pic->width; ++x) {
      int xs = x + motion;
      // With no negative positions the sum peaks at 64 + 127 + 40 + 23 = 254, so it fits a byte
      // without wrapping.
      int v = 64 + ((xs * 3 + y * 2) & 127) + ((xs / 8 + y / 8) % 2) * 40 +
              static_cast<int>(rng() % 24);
      if ((xs / 16 + y / 16) % 5 == 0) v = (xs * y) & 255;  // some sharp detail
      pic->src[0][static_cast<size_t>(y) * pic->stride + x] = static_cast<uint8_t>(v);
    }
  for (int c = 1; c < 3; ++c) {
    pic->src[c].resize(static_cast<size_t>(pic->chroma_stride) * pic->chroma_height);
    // Chroma has half the horizontal resolution, hence half the motion. Cb and Cr slope in
    // opposite directions, so swapped planes would show; values stay between 98 and 165.
    for (int y = 0; y < pic->chroma_height; ++y)
      for (int x = 0; x < pic->width / 2; ++x)
        pic->src[c][static_cast<size_t>(y) * pic->chroma_stride + x] = static_cast<uint8_t>(
            128 + (c == 1 ? 1 : -1) * (((x + motion / 2) * 5 + y * 3) % 60 - 30) +
            static_cast<int>(rng() % 8));
  }
  // A recognisable filler: a macroblock that is never reconstructed keeps it and shows up as a low
  // PSNR.
  for (int c = 0; c < 3; ++c) pic->rec[c].assign(pic->src[c].size(), 0x55);
  pictures_.push_back(std::move(pic));
  return static_cast<int>(pictures_.size()) - 1;
}

void TestEncoder::begin_sequence() {
  put_sequence_header(ctx_);
  put_gop_header(ctx_, 0, 1);
}

// Sets the picture header fields and planes for types 1 (I), 2 (P) and 3 (B). MPEG-1 has no
// interlace or alternative coding tools, so those options are forced to their plain values there.
// A negative reference index leaves the context's previous reference planes in place.
void TestEncoder::setup_picture_state(int type, int tr, int index, int fwd, int bwd) {
  ::EncoderContext* c = ctx_;
  c->picture.picture_coding_type = type;
  c->picture.temporal_reference = tr;
  // A direction in use gets f_code 2, which limits luma vectors to -16 to +15.5 samples, so a
  // test's decisions must stay within that. An unused direction gets 15 in MPEG-2 and 7 in MPEG-1:
  // an MPEG-2 P picture has 2 forward and 15 backward.
  int f = opt_.mpeg2 ? (type == 1 ? 15 : 2) : 2;
  c->picture.forw_hor_f_code = c->picture.forw_vert_f_code = type == 1 ? (opt_.mpeg2 ? 15 : 7) : f;
  c->picture.back_hor_f_code = c->picture.back_vert_f_code = type == 3 ? f : (opt_.mpeg2 ? 15 : 7);
  c->picture.intra_dc_precision = opt_.mpeg2 ? opt_.intra_dc_precision : 0;
  c->picture.picture_structure = 3;
  c->picture.top_field_first = 0;
  c->picture.frame_pred_frame_dct = opt_.mpeg2 ? opt_.frame_pred_frame_dct : 1;
  c->picture.q_scale_type = opt_.mpeg2 ? opt_.q_scale_type : 0;
  c->picture.intra_vlc_format = opt_.mpeg2 ? opt_.intra_vlc_format : 0;
  c->picture.alternate_scan = opt_.mpeg2 ? opt_.alternate_scan : 0;
  c->picture.repeat_first_field = 0;
  c->picture.progressive_frame = 1;
  c->picture.vbv_delay = 0xFFFF;
  c->picture.display_number = tr;
  c->picture.me_picture_type = type;
  c->picture.recon_needed = 1;
  c->rate->vbv_fullness = INT32_MAX;
  c->slice_coder->current_quant = opt_.quant;
  c->rate->picture_target_bits = 400.0 * c->geometry.mb_count;  // 400 bits per macroblock
  c->picture.cur_pic = pictures_[index]->planes();
  if (fwd >= 0) c->picture.fwd_ref = pictures_[fwd]->planes();
  if (bwd >= 0) c->picture.bwd_ref = pictures_[bwd]->planes();
}

// Prediction of every non-intra macroblock from the references' reconstructions:
// zero vectors, or the decisions' vectors through the encoder's prediction.
void TestEncoder::fill_prediction(int fwd, int bwd) {
  const int bpm = ctx_->geometry.blocks_per_mb, chroma_rows = bpm == 8 ? 16 : 8;
  if (opt_.predict_with_vectors) {
    PredSetup setup{};
    install_encoder_pred(&setup, opt_.chroma_format, opt_.cpu_flags);
    // A missing direction borrows the other reference so that both pointer sets are valid; at
    // least one index must be given.
    const int f = fwd >= 0 ? fwd : bwd, b = bwd >= 0 ? bwd : fwd;
    const uint8_t* fr[3] = {pictures_[f]->rec[0].data(), pictures_[f]->rec[1].data(),
                            pictures_[f]->rec[2].data()};
    const uint8_t* br[3] = {pictures_[b]->rec[0].data(), pictures_[b]->rec[1].data(),
                            pictures_[b]->rec[2].data()};
    for (int my = 0; my < ctx_->geometry.mb_height; ++my)
      for (int mx = 0; mx < ctx_->geometry.mb_width; ++mx) {
        const int index = my * ctx_->geometry.mb_width + mx;
        uint8_t* store = pred_.data() + pred_store_offset(index, bpm);
        // Each macroblock's store holds 256 luma bytes, then Cb, then Cr, whose offset depends on
        // the chroma format.
        uint8_t* dst[3] = {store, store + 256, store + pred_store_cr_offset(bpm)};
        predict_macroblock(setup, fr, br, dst, ctx_->geometry.picture_stride, mx * 16, my * 16,
                           ctx_->picture.me_picture_type, ctx_->picture.top_field_first,
                           mb_[index]);
      }
    return;
  }
  for (int my = 0; my < ctx_->geometry.mb_height; ++my)
    for (int mx = 0; mx < ctx_->geometry.mb_width; ++mx) {
      const int index = my * ctx_->geometry.mb_width + mx;
      const MbInfo& mb = mb_[index];
      if (mb.macroblock_type & MB_INTRA) continue;
      // In a P picture a macroblock without the forward flag is still predicted from the forward
      // reference, with a zero vector.
      const bool use_f =
          (mb.macroblock_type & MB_FORWARD) || ctx_->picture.picture_coding_type == 2;
      const bool use_b = (mb.macroblock_type & MB_BACKWARD) != 0;
      uint8_t* store = pred_.data() + pred_store_offset(index, bpm);
      auto sample = [&](int c, int x, int y, int stride) {
        // Samples are 0 to 255, so -1 can mark a direction that is not used.
        int a = use_f ? pictures_[fwd]->rec[c][static_cast<size_t>(y) * stride + x] : -1;
        int b = use_b ? pictures_[bwd]->rec[c][static_cast<size_t>(y) * stride + x] : -1;
        // The two-way average rounds halves up, as the standard demands: 10 and 13 give 24 >> 1 =
        // 12.
        if (a >= 0 && b >= 0) return static_cast<uint8_t>((a + b + 1) >> 1);
        return static_cast<uint8_t>(a >= 0 ? a : b);
      };
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          store[y * 16 + x] = sample(0, mx * 16 + x, my * 16 + y, ctx_->geometry.picture_stride);
      for (int c = 1; c < 3; ++c) {
        uint8_t* cs = store + (c == 1 ? 256 : pred_store_cr_offset(bpm));
        for (int y = 0; y < chroma_rows; ++y)
          for (int x = 0; x < 8; ++x)
            cs[y * 8 + x] =
                sample(c, mx * 8 + x, my * chroma_rows + y, ctx_->geometry.picture_chroma_stride);
      }
    }
}

// Gives every macroblock a default decision for the picture type, lets the test change it, then
// predicts and codes.
int TestEncoder::code_picture(int type, int tr, int index, int fwd, int bwd,
                              const MacroblockDecision& decide) {
  g_current = this;
  setup_picture_state(type, tr, index, fwd, bwd);
  TestPicture& pic = *pictures_[index];
  const uint8_t* planes[3] = {pic.src[0].data(), pic.src[1].data(), pic.src[2].data()};
  for (int my = 0; my < ctx_->geometry.mb_height; ++my)
    for (int mx = 0; mx < ctx_->geometry.mb_width; ++mx) {
      MbInfo& mb = mb_[my * ctx_->geometry.mb_width + mx];
      // Cleared before the activity is computed, since a later reset would wipe out what that step
      // stores in the record.
      mb = MbInfo{};
      compute_macroblock_activity(ctx_, mb, planes, mx * 16, my * 16, nullptr);
      mb.motion_type = MOTION_FRAME;
      mb.macroblock_type = type == 1   ? MB_INTRA
                           : type == 2 ? MB_FORWARD
                                       : (MB_FORWARD | MB_BACKWARD);
      mb.mquant = static_cast<int16_t>(opt_.quant);
      // Runs last so that the test's choice overrides the defaults for type, motion and quantiser.
      if (decide) decide(mb, mx, my);
    }
  // Needs the final decisions, because it reads each macroblock's type and, if asked to, its
  // vectors.
  if (type != 1) fill_prediction(fwd, bwd);
  return encode_picture_slices(ctx_, 0);
}

// Codes a picture whose macroblocks all share one direction with zero vectors. No activity is
// measured and the prediction store is not filled here.
int TestEncoder::code_skipped_picture(int type, int tr, int index, int fwd, int bwd,
                                      int direction) {
  g_current = this;
  setup_picture_state(type, tr, index, fwd, bwd);
  ctx_->picture.zero_motion_mode = direction == MB_FORWARD ? 1 : 2;
  for (MbInfo& mb : mb_) {
    mb = MbInfo{};
    mb.macroblock_type = static_cast<uint8_t>(direction);
    mb.motion_type = MOTION_FRAME;
  }
  int r = encode_picture_slices(ctx_, 0);
  // Reset here because setup_picture_state does not touch this mode, and the next ordinary picture
  // would inherit it.
  ctx_->picture.zero_motion_mode = 0;
  return r;
}

// Must precede finish, which closes the writer.
void TestEncoder::end_sequence() {
  ctx_->writer->put_start_code(ctx_->writer, SEQUENCE_END_CODE, nullptr);
}

// Pads to a byte boundary and closes the writer on the first call; later calls return the same
// bytes. Nothing can be coded afterwards.
const std::vector<uint8_t>& TestEncoder::finish() {
  if (!finished_) {
    align_bits(ctx_->writer);
    ctx_->writer->close_writer(ctx_->writer);
    finished_ = true;
  }
  return host_->bytes;
}

// Both lists run in display order: display_order holds picture indices, while is_intra is looked
// up by display position and must be at least as long. It finishes the encoder, records mismatches
// as non-fatal test failures and returns a summary for the log.
std::string check_with_oracles(TestEncoder& enc, const std::vector<int>& display_order,
                               double intra_min_db, double min_db,
                               const std::vector<bool>& is_intra) {
  // The temporary path differs between processes; the counter keeps calls within one process
  // apart.
  static int counter = 0;
  std::string path = oracle::oracle_temp_path("stream" + std::to_string(counter++) + ".m2v");
  EXPECT_TRUE(oracle::oracle_write_file(path, enc.finish()));
  const int cf = enc.options().chroma_format;
  std::string report;
  char line[160];
  for (int tool = 0; tool < 2; ++tool) {
    oracle::DecodeResult r = tool == 0 ? oracle::oracle_decode_ffmpeg(path, cf)
                                       : oracle::oracle_decode_mpeg2dec(path, cf);
    const char* name = tool == 0 ? "ffmpeg" : "mpeg2dec";
    EXPECT_TRUE(r.ran) << name << " is missing (scripts/test.sh installs it)";
    if (!r.ran) continue;
    EXPECT_TRUE(r.clean()) << name << " exit " << r.exit_code << ": " << r.diagnostics;
    EXPECT_EQ(r.pictures.size(), display_order.size()) << name;
    // 99 is what oracle_psnr returns for identical planes, so the minimum starts from the best
    // result.
    double worst = 99, worst_chroma = 99;
    // A wrong picture count has been reported but does not stop the test, so the loop keeps within
    // both lists.
    for (size_t i = 0; i < r.pictures.size() && i < display_order.size(); ++i) {
      TestPicture& pic = enc.picture(display_order[i]);
      // Compared with the reconstruction, not the source, so coding loss does not count: what
      // remains is the difference between the decoder's arithmetic and the encoder's.
      double y = oracle::oracle_psnr(r.pictures[i].y, pic.rec_plane(0));
      EXPECT_GE(y, is_intra[i] ? intra_min_db : min_db) << name << " picture " << i;
      if (y < worst) worst = y;
      // The mpeg2dec reader leaves chroma empty when the frame's layout does not fit the expected
      // format; only luma is then judged.
      if (!r.pictures[i].cb.empty()) {
        double cb = oracle::oracle_psnr(r.pictures[i].cb, pic.rec_plane(1));
        double cr = oracle::oracle_psnr(r.pictures[i].cr, pic.rec_plane(2));
        EXPECT_GE(cb, min_db) << name << " Cb of picture " << i;
        EXPECT_GE(cr, min_db) << name << " Cr of picture " << i;
        worst_chroma = std::min(worst_chroma, std::min(cb, cr));
      }
    }
    bool chroma_compared = !r.pictures.empty() && !r.pictures[0].cb.empty();
    if (chroma_compared)
      std::snprintf(line, sizeof line,
                    "%s: %zu pictures, worst luma %.2f dB, worst chroma %.2f dB; ", name,
                    r.pictures.size(), worst, worst_chroma);
    else
      std::snprintf(line, sizeof line, "%s: %zu pictures, worst luma %.2f dB (luma only); ", name,
                    r.pictures.size(), worst);
    report += line;
  }
  std::remove(path.c_str());
  return report;
}

}  // namespace tarnenc::test
