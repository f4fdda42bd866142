// An interlaced stream whose P and B pictures carry field motion from the
// decisions of modes 4 to 17: a moving edge sampled per field, coded with
// field prediction allowed, decoded by both decoders to the reconstruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "field_scene.h"
#include "motion/motion_estimation.h"
#include "picture_fixture.h"

namespace tarnenc::test {
namespace {

constexpr int kW = 160, kH = 128;

// Field time t of the object: it accelerates to the right and sinks, so the
// two fields of a frame need different vectors.
int object_x(int t) { return t * (t + 1) / 2; }
int object_y(int t) { return t / 2; }

class FieldStream {
public:
    FieldStream(int mode_word) : enc(options()) {
        EncoderContext* c = enc.ctx();
        if (!c->host_services.malloc) {
            c->host_services.malloc = std::malloc;
            c->host_services.free = std::free;
        }
        c->last_mb_x = c->coded_width - 16;
        c->params.motion_search_mode = mode_word;
        c->params.me_quant = 0;
        c->me_thread_count = 2;
        for (int i = 0; i < 4; ++i) c->vector_limits[i] = 32;
        c->b_group_length = 2;
        install_encoder_pred(&c->pred, 1, 0x20);
        setup_motion_estimation(c);
    }
    ~FieldStream() {
        EncoderContext* c = enc.ctx();
        stop_motion_workers(c);
        std::free(c->forward_filter);
        std::free(c->backward_filter);
    }
    static CodingOptions options() {
        CodingOptions o;
        o.width = kW;
        o.height = kH;
        o.quant = 4;
        o.cpu_flags = 0x20;
        o.frame_pred_frame_dct = 0;
        o.progressive_sequence = 0;
        return o;
    }

    // Frame k: top field at field time 2k, bottom field at 2k + 1 (top field first).
    int add_frame(const motion_test::InterlacedScene& scene, int k) {
        int i = enc.add_picture(static_cast<uint32_t>(k));
        TestPicture& p = enc.picture(i);
        motion_test::Picture f = scene.frame(object_x(2 * k), object_y(2 * k), object_x(2 * k + 1), object_y(2 * k + 1));
        p.src[0] = f.y;
        for (int c = 1; c < 3; ++c)
            for (int y = 0; y < p.chroma_height; ++y)
                for (int x = 0; x < p.width / 2; ++x) {
                    int s = f.y[2 * y * kW + 2 * x] + f.y[2 * y * kW + 2 * x + 1];  // the top field's line
                    p.src[c][y * p.chroma_stride + x] = static_cast<uint8_t>(c == 1 ? s / 2 : 255 - s / 2);
                }
        return i;
    }

    // Codes a picture with motion-estimated decisions, frame and field
    // prediction allowed. Returns the coder's result (1 ok).
    int code(int type, int tr, int index, int fwd, int bwd, int b_index) {
        EncoderContext* c = enc.ctx();
        c->picture_coding_type = c->me_picture_type = type;
        c->temporal_reference = c->display_number = tr;
        c->b_index = b_index;
        c->forw_hor_f_code = c->forw_vert_f_code = c->back_hor_f_code = c->back_vert_f_code = 15;
        c->intra_dc_precision = 0;
        c->picture_structure = 3;
        c->top_field_first = 1;
        c->frame_pred_frame_dct = 0;
        c->progressive_frame = 0;
        c->q_scale_type = c->intra_vlc_format = c->alternate_scan = c->repeat_first_field = 0;
        c->vbv_delay = 0xFFFF;
        c->recon_needed = 1;
        c->rc.vbv_fullness = INT32_MAX;
        c->coding.current_quant = enc.options().quant;
        c->rc.target_per_mb = 400;
        c->cur_pic = enc.picture(index).planes();
        if (fwd >= 0) c->fwd_ref = enc.picture(fwd).planes();
        if (bwd >= 0) c->bwd_ref = enc.picture(bwd).planes();
        if (c->fwd_filtered && fwd >= 0 && bwd >= 0) {
            YCbCrPlanes f{enc.picture(fwd).src[0].data(), nullptr, nullptr};
            YCbCrPlanes b{enc.picture(bwd).src[0].data(), nullptr, nullptr};
            c->motion_slots.prepare_reference(c, c->fwd_filtered, &f);
            c->motion_slots.prepare_reference(c, c->bwd_filtered, &b);
            c->fwd_ref.filtered = c->fwd_filtered;
            c->bwd_ref.filtered = c->bwd_filtered;
        }
        for (int n = 0; n < c->mb_count; ++n) {
            c->mb[n] = MbInfo{};
            c->mb[n].mquant = static_cast<int16_t>(enc.options().quant);
        }
        if (type == 1)
            for (int n = 0; n < c->mb_count; ++n) c->mb_P[n].macroblock_type = 0;
        estimate_picture_motion(c, &c->pred_planes, c->mb, 16, 16, 16, 16);
        for (int n = 0; n < c->mb_count; ++n) {
            const MbInfo& e = c->mb[n];
            if (!(e.macroblock_type & MB_INTRA) && type != 1) {
                ++predicted[type - 2];
                if (e.motion_type == MOTION_FIELD) ++field[type - 2];
            }
        }
        return encode_picture_slices(c, 0);
    }

    TestEncoder enc;
    int predicted[2] = {0, 0}, field[2] = {0, 0};  // P, B
};

class FieldStreams : public ::testing::TestWithParam<int> {};

TEST_P(FieldStreams, MovingEdgeTakesFieldMotionAndDecodesAsReconstructed) {
    const int word = GetParam();
    FieldStream s(word);
    motion_test::InterlacedScene scene(kW, kH, 17);
    int p[4];
    for (int k = 0; k < 4; ++k) p[k] = s.add_frame(scene, k);
    s.enc.begin_sequence();
    ASSERT_EQ(s.code(1, 0, p[0], -1, -1, 0), 1);
    ASSERT_EQ(s.code(2, 3, p[3], p[0], -1, 0), 1);
    ASSERT_EQ(s.code(3, 1, p[1], p[0], p[3], 0), 1);
    ASSERT_EQ(s.code(3, 2, p[2], p[0], p[3], 1), 1);
    s.enc.end_sequence();
    EXPECT_TRUE(s.enc.errors.empty());
    // Most predicted macroblocks need field motion: the fields of a frame moved
    // by different amounts. (Modes 4 and 5 keep frame-DCT macroblocks of B
    // pictures to frame motion.)
    EXPECT_GT(s.field[0] * 3, s.predicted[0] * 2) << s.field[0] << " of " << s.predicted[0] << " in the P picture";
    if (word >> 1 >= 6) EXPECT_GT(s.field[1] * 3, s.predicted[1] * 2) << s.field[1] << " of " << s.predicted[1] << " in B";
    std::string report = check_with_oracles(s.enc, {p[0], p[1], p[2], p[3]}, 45.0, 40.0, {true, false, false, false});
    std::printf("[ mode word %d ] field motion in %d of %d P and %d of %d B macroblocks; %s\n", word, s.field[0],
                s.predicted[0], s.field[1], s.predicted[1], report.c_str());
}

// Modes 4, 5, 6, 8, 12, 16 (refined), 17 with and without refinement.
INSTANTIATE_TEST_SUITE_P(Modes, FieldStreams, ::testing::Values(9, 11, 13, 17, 25, 33, 34, 35));

} // namespace
} // namespace tarnenc::test
