// What motion estimation reads of an encoder context, for the motion tests
// and benchmarks that drive it without tarnEncNew (on a test context,
// test_context.h): the picture's sizes, frame pictures of an MPEG-2 stream,
// the search mode, the bands, the macroblock arrays, the prediction kernels
// and the planes of the pictures. Built on the library alone, so that the
// benchmarks share it.
#pragma once

#include <cstdint>

#include "common/mb_info.h"
#include "common/planes.h"

struct EncoderContext;

namespace tarnenc_test {

struct MotionSetup {
  int32_t width, height;  // 4:2:0 pels, multiples of 16
  int32_t mode_word;      // the settings' motion_search_mode
  int32_t threads;        // motion bands, 1 to 16
  int32_t vector_limit;   // every entry of vector_limits, in full pels
  tarnenc::MbInfo* mb;    // (width / 16) x (height / 16) entries each
  tarnenc::MbPInfo* mb_p;
};

// Sets the geometry, the picture's structure and limits, the search mode and
// silent printers, installs the prediction kernels and then the search
// mode's slots (setup_motion_estimation). The caller fills ctx->kernels
// first and calls motion_estimator_free before freeing the context.
void setup_motion_context(::EncoderContext* ctx, const MotionSetup& s);

// Source and reconstruction of p alike.
void set_picture_planes(tarnenc::PicturePlanes* p, const tarnenc::YCbCrPlanes& planes);

// The planes of the references and the current picture, and the
// references' filtered luma where the search mode keeps one.
void set_motion_pictures(::EncoderContext* ctx, const tarnenc::YCbCrPlanes& fwd,
                         const tarnenc::YCbCrPlanes& bwd, const tarnenc::YCbCrPlanes& cur);

}  // namespace tarnenc_test
