/*
 * Fits a Y4M clip to the encoder: its header goes into the settings record, its rate becomes a
 * code and its frames are laid out as the library reads them. Header changes go through
 * change_if_allowed, which tries them on a copy, so a refused one leaves the record alone and only
 * adds a note to the returned line. The frame functions touch no settings.
 */
#include "y4m_input.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "settings_change.h"

namespace tool {

namespace {

// The aspect_ratio code for a sample aspect: MPEG-2 codes name the display
// aspect (1 square samples, 2 4:3, 3 16:9, 4 2.21:1), MPEG-1 codes the
// sample's height/width (ISO/IEC 11172-2 table 2-D.2). 0 when unknown.
int aspect_code(const tarnhost::Y4mInfo& info, bool mpeg1) {
  // An unknown aspect gives 0, on which the caller leaves the record's code alone.
  if (info.aspect_num <= 0 || info.aspect_den <= 0) return 0;
  const double sar = double(info.aspect_num) / info.aspect_den;
  if (mpeg1) {
    static const double kPel[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                    0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};
    int best = 1;
    // The table holds height/width while sar is width/height, hence 1 / sar. A 59:54 sample gives
    // 0.9153, nearest to 0.9157, so code 8.
    for (int c = 2; c <= 14; ++c)
      if (std::fabs(kPel[c] - 1 / sar) < std::fabs(kPel[best] - 1 / sar)) best = c;
    return best;
  }
  // Samples of 16:15 at 720x576 give 1.333, so code 2.
  const double dar = sar * info.width / info.height;
  const double kDar[5] = {0, 0, 4.0 / 3, 16.0 / 9, 2.21};
  int best = 2;
  for (int c = 3; c <= 4; ++c)
    if (std::fabs(kDar[c] - dar) < std::fabs(kDar[best] - dar)) best = c;
  // Square samples get code 1 only when the picture's shape matches no display aspect: 1280x720
  // stays 16:9, but 720x576 is 1.25, too far from 4:3.
  if (info.aspect_num == info.aspect_den && std::fabs(kDar[best] - dar) > 0.02) return 1;
  return best;
}

const char* aspect_text(int code, bool mpeg1) {
  if (mpeg1) return "pixel aspect code";
  switch (code) {
    case 1:
      return "square samples";
    case 2:
      return "4:3";
    case 3:
      return "16:9";
    case 4:
      return "2.21:1";
    default:
      return "?";
  }
}

}  // namespace

std::string honour_y4m_header(mpeg_v_settings* s, const tarnhost::Y4mInfo& info) {
  const bool mpeg1 = is_mpeg1_type(s->video_type);
  std::string notes;
  if (!mpeg1 && info.interlace == 'p') {
    // The fields change together in one trial, so the record never ends up with only some of them
    // set.
    if (!change_if_allowed(s, [](mpeg_v_settings* r) {
          r->progressive_frame = 1;
          for (int t = 0; t < 3; ++t) r->frame_pred_dct_tab[t] = 1;
        }))
      notes += " (the preset keeps interlaced frames)";
  } else if (!mpeg1 && (info.interlace == 't' || info.interlace == 'b')) {
    const int top = info.interlace == 't' ? 1 : 0;
    if (!change_if_allowed(s, [top](mpeg_v_settings* r) {
          r->progressive_frame = 0;
          r->topfirst = top;
          for (int t = 0; t < 3; ++t) r->frame_pred_dct_tab[t] = 0;
        }))
      notes += " (the preset keeps its field order)";
  }
  if (const int code = aspect_code(info, mpeg1)) {
    // A code the record already has needs no trial and no note.
    if (code != s->aspect_ratio &&
        !change_if_allowed(s, [code](mpeg_v_settings* r) { r->aspect_ratio = code; }))
      notes += " (the input's aspect is not one the preset allows)";
  }
  // Read from the record after the trials, so the line tells what will be coded and not what the
  // header asked for.
  std::string line = s->progressive_frame ? "progressive frames"
                     : s->topfirst        ? "interlaced, top field first"
                                          : "interlaced, bottom field first";
  char aspect[64];
  std::snprintf(aspect, sizeof aspect, ", aspect ratio %d (%s)", int(s->aspect_ratio),
                aspect_text(s->aspect_ratio, mpeg1));
  return line + aspect + notes;
}

int frame_rate_code(int num, int den) {
  static const double kRates[9] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                   50, 60000.0 / 1001, 60};
  const double r = double(num) / den;
  for (int c = 1; c <= 8; ++c)
    if (std::fabs(kRates[c] - r) < 0.01) return c;
  return 0;
}

std::string size_text(const tarnhost::Y4mInfo& input, const tarnhost::Y4mInfo& coded) {
  char text[80];
  if (input.width == coded.width && input.height == coded.height)
    std::snprintf(text, sizeof text, "%dx%d", coded.width, coded.height);
  else
    std::snprintf(text, sizeof text, "%dx%d coded as %dx%d", input.width, input.height, coded.width,
                  coded.height);
  return text;
}

namespace {

void copy_plane(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                int rows) {
  // Each side advances by its own stride, so source columns beyond width are dropped.
  for (int r = 0; r < rows; ++r)
    std::memcpy(dst + size_t(r) * dst_stride, src + size_t(r) * src_stride, size_t(width));
}

}  // namespace

const uint8_t* frame_for_put(const tarnhost::Y4mFrame& frame, const tarnhost::Y4mInfo& input,
                             const tarnhost::Y4mInfo& coded, std::vector<uint8_t>* scratch) {
  const bool k422 = input.chroma == 422;
  // A 4:2:2 frame is copied even at equal size, because its chroma planes must change places. The
  // pointer returned here belongs to the frame; the one at the end belongs to *scratch and holds
  // until that is next resized or refilled.
  if (!k422 && input.width == coded.width && input.height == coded.height) return frame.data.data();
  // Input chroma rounds up and coded chroma down: 719x575 in 4:2:0 has 360x288 chroma samples, of
  // which 359x287 are kept for 718x574.
  const int in_cw = (input.width + 1) / 2, in_ch = k422 ? input.height : (input.height + 1) / 2;
  const int cw = coded.width / 2, ch = k422 ? coded.height : coded.height / 2;
  const size_t luma = size_t(coded.width) * coded.height, chroma = size_t(cw) * ch;
  scratch->resize(luma + 2 * chroma);
  const uint8_t* y = frame.data.data();
  const uint8_t* cb = y + size_t(input.width) * input.height;
  const uint8_t* cr = cb + size_t(in_cw) * in_ch;
  uint8_t* out = scratch->data();
  copy_plane(out, coded.width, y, input.width, coded.width, coded.height);
  // For 4:2:2 Cb goes to the second chroma place and Cr to the first; 4:2:0 keeps Cb first.
  copy_plane(out + luma + (k422 ? chroma : 0), cw, cb, in_cw, cw, ch);
  copy_plane(out + luma + (k422 ? 0 : chroma), cw, cr, in_cw, cw, ch);
  return out;
}

}  // namespace tool
