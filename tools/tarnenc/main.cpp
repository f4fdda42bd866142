// tarnenc: encode a Y4M clip into an MPEG-1/MPEG-2 video elementary stream.
//
//   tarnenc [options] INPUT OUTPUT
//
// INPUT is a YUV4MPEG2 file (4:2:0 or 4:2:2) or '-' for standard input;
// OUTPUT an elementary stream file or '-' for standard output. With
// --passthrough INPUT is an MPEG video elementary stream whose pictures are
// handed to the encoder as pre-encoded pictures.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "elementary_stream.h"
#include "host_streams.h"
#include "tarnenc/tarnenc.h"
#include "y4m.h"

namespace {

struct PresetName {
  const char* name;
  int32_t code;
};

const PresetName kPresets[] = {
    {"mpeg1", TARNENC_PRESET_MPEG1},
    {"vcd", TARNENC_PRESET_VCD},
    {"mpeg2", TARNENC_PRESET_MPEG2},
    {"svcd", TARNENC_PRESET_SVCD},
    {"dvd", TARNENC_PRESET_DVD},
    {"dvd-mpeg1", TARNENC_PRESET_DVD_MPEG1},
    {"dvd-vr", TARNENC_PRESET_DVD_VR},
    {"dvb", TARNENC_PRESET_DVB},
    {"micromv", TARNENC_PRESET_MICROMV},
    {"dvhs", TARNENC_PRESET_DVHS},
    {"atsc", TARNENC_PRESET_ATSC},
    {"atsc-hdr", TARNENC_PRESET_ATSC_HDR},
    {"cablelabs", TARNENC_PRESET_CABLELABS},
    {"hdv1", TARNENC_PRESET_HDV_HD1},
    {"hdv2", TARNENC_PRESET_HDV_HD2},
    {"d10", TARNENC_PRESET_D10_50},
    {"d10-30", TARNENC_PRESET_D10_30},
    {"d10-40", TARNENC_PRESET_D10_40},
    {"xdcam", TARNENC_PRESET_XDCAM_422_1920_CBR50},
    {"xdcam-hd", TARNENC_PRESET_XDCAM_1440_VBR35},
    {"hddvd", TARNENC_PRESET_HDDVD},
    {"bluray", TARNENC_PRESET_BD},
    {"bluray-hd", TARNENC_PRESET_BD_HD},
};

bool g_quiet = false;

int print_err(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("tarnenc: error: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
  return 0;
}
int print_wrn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("tarnenc: warning: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
  return 0;
}
int print_inf(const char* fmt, ...) {
  if (g_quiet) return 0;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
  return 0;
}
// The progress printer the library is given: one line on standard error,
// rewritten in place, and only when standard error is a terminal.
bool g_progress = false;
int print_prg(const char* fmt, ...) {
  if (!g_progress) return 0;
  va_list ap;
  va_start(ap, fmt);
  std::fputc('\r', stderr);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  return 0;
}

void* resolver(const char* name) {
  if (!std::strcmp(name, "err_printf")) return reinterpret_cast<void*>(print_err);
  if (!std::strcmp(name, "wrn_printf")) return reinterpret_cast<void*>(print_wrn);
  if (!std::strcmp(name, "inf_printf")) return reinterpret_cast<void*>(print_inf);
  if (!std::strcmp(name, "prg_printf")) return reinterpret_cast<void*>(print_prg);
  return nullptr;
}

void usage(std::FILE* f) {
  std::fprintf(f,
               "usage: tarnenc [options] INPUT OUTPUT\n"
               "  INPUT   YUV4MPEG2 file (4:2:0 or 4:2:2), or - for standard input\n"
               "  OUTPUT  MPEG video elementary stream, or - for standard output\n"
               "options:\n"
               "  --preset NAME|CODE   delivery preset (default dvd):");
  for (const auto& p : kPresets) std::fprintf(f, " %s", p.name);
  std::fprintf(
      f,
      "\n"
      "  --pal | --ntsc       frame rate family (default: from the input)\n"
      "  --bitrate BPS        average bit rate\n"
      "  --max-bitrate BPS    peak bit rate\n"
      "  --mode cbr|vbr|cqt   rate control\n"
      "  --quant Q            constant quantiser for --mode cqt (1..31)\n"
      "  --gop N              GOP length\n"
      "  --anchor-distance M  distance of I/P pictures\n"
      "  --level L            performance level (0 fastest .. 31 best)\n"
      "  --single-thread      code on the calling thread\n"
      "  --multipass          two-pass VBR: the first run records vbrdata.md0 in the current\n"
      "                       directory, the next run with the same settings plans from it\n"
      "                       (vbrdata.md1) and codes the second pass\n"
      "  --recon FILE         write the reconstructed pictures: a Y4M file, or with\n"
      "                       --recon-format a raw file of packed frames, top row first\n"
      "  --recon-format CODE  the packed format of --recon: BGR4, BGRA, R32C, BGR3,\n"
      "                       R565, R555, YUY2, YUYV, YuYv, UYVY (default: Y4M I420)\n"
      "  --passthrough        INPUT is an MPEG video elementary stream: its pictures are\n"
      "                       written through under new headers where they fit the\n"
      "                       stream, else coded afresh (re-wrap, splice); size, rate,\n"
      "                       chroma format and bit rate come from its sequence header\n"
      "  --quiet              no progress and no report\n");
}

bool parse_int(const char* s, long long* out) {
  char* end = nullptr;
  *out = std::strtoll(s, &end, 0);
  return end && *end == 0 && end != s;
}

struct Options {
  std::string preset = "dvd";
  int pal = -1;
  long long bitrate = 0, max_bitrate = 0, quant = 0, gop = 0, anchor = 0, level = -1;
  std::string mode;
  bool single_thread = false;
  bool multipass = false;
  bool passthrough = false;
  bool preset_given = false;
  std::string recon;
  std::string recon_format;
  std::string input, output;
};

bool parse_args(int argc, char** argv, Options* o) {
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](long long* v) {
      if (i + 1 >= argc || !parse_int(argv[i + 1], v)) {
        std::fprintf(stderr, "tarnenc: %s needs a number\n", a.c_str());
        return false;
      }
      ++i;
      return true;
    };
    if (a == "--preset" && i + 1 < argc) {
      o->preset = argv[++i];
      o->preset_given = true;
    } else if (a == "--passthrough")
      o->passthrough = true;
    else if (a == "--pal")
      o->pal = 1;
    else if (a == "--ntsc")
      o->pal = 0;
    else if (a == "--bitrate") {
      if (!need(&o->bitrate)) return false;
    } else if (a == "--max-bitrate") {
      if (!need(&o->max_bitrate)) return false;
    } else if (a == "--quant") {
      if (!need(&o->quant)) return false;
    } else if (a == "--gop") {
      if (!need(&o->gop)) return false;
    } else if (a == "--anchor-distance") {
      if (!need(&o->anchor)) return false;
    } else if (a == "--level") {
      if (!need(&o->level)) return false;
    } else if (a == "--mode" && i + 1 < argc)
      o->mode = argv[++i];
    else if (a == "--single-thread")
      o->single_thread = true;
    else if (a == "--multipass")
      o->multipass = true;
    else if (a == "--recon" && i + 1 < argc)
      o->recon = argv[++i];
    else if (a == "--recon-format" && i + 1 < argc)
      o->recon_format = argv[++i];
    else if (a == "--quiet")
      g_quiet = true;
    else if (a == "-h" || a == "--help") {
      usage(stdout);
      std::exit(0);
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "tarnenc: unknown option %s\n", a.c_str());
      return false;
    } else
      pos.push_back(a);
  }
  if (pos.size() != 2) {
    usage(stderr);
    return false;
  }
  o->input = pos[0];
  o->output = pos[1];
  return true;
}

bool is_mpeg1_type(int32_t video_type) {
  return video_type == VIDEO_TYPE_MPEG1 || video_type == VIDEO_TYPE_VCD ||
         video_type == VIDEO_TYPE_DVD_MPEG1 || video_type == VIDEO_TYPE_DVD_VR_MPEG1;
}

// Applies change to the record unless it makes the preset's check fail where
// it passed (or fail otherwise than before): true when it was kept.
template <typename Change>
bool change_if_allowed(mpeg_v_settings* s, Change change) {
  const int32_t before = tarnEncChkSettings(nullptr, s, 0);
  mpeg_v_settings tried = *s;
  change(&tried);
  const int32_t after = tarnEncChkSettings(nullptr, &tried, 0);
  if (after != 0 && after != before) return false;
  *s = tried;
  return true;
}

// The aspect_ratio code for a sample aspect: MPEG-2 codes name the display
// aspect (1 square samples, 2 4:3, 3 16:9, 4 2.21:1), MPEG-1 codes the
// sample's height/width (ISO/IEC 11172-2 table 2-D.2). 0 when unknown.
int aspect_code(const tarnhost::Y4mInfo& info, bool mpeg1) {
  if (info.aspect_num <= 0 || info.aspect_den <= 0) return 0;
  const double sar = double(info.aspect_num) / info.aspect_den;
  if (mpeg1) {
    static const double kPel[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                    0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};
    int best = 1;
    for (int c = 2; c <= 14; ++c)
      if (std::fabs(kPel[c] - 1 / sar) < std::fabs(kPel[best] - 1 / sar)) best = c;
    return best;
  }
  const double dar = sar * info.width / info.height;
  const double kDar[5] = {0, 0, 4.0 / 3, 16.0 / 9, 2.21};
  int best = 2;
  for (int c = 3; c <= 4; ++c)
    if (std::fabs(kDar[c] - dar) < std::fabs(kDar[best] - dar)) best = c;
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

// Takes what the Y4M header says into the record where the preset allows it:
// progressive or interlaced frames with their field order, the aspect ratio.
// Returns the one line that says what was chosen.
std::string honour_y4m_header(mpeg_v_settings* s, const tarnhost::Y4mInfo& info) {
  const bool mpeg1 = is_mpeg1_type(s->video_type);
  std::string notes;
  if (!mpeg1 && info.interlace == 'p') {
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
    if (code != s->aspect_ratio &&
        !change_if_allowed(s, [code](mpeg_v_settings* r) { r->aspect_ratio = code; }))
      notes += " (the input's aspect is not one the preset allows)";
  }
  std::string line = s->progressive_frame ? "progressive frames"
                     : s->topfirst        ? "interlaced, top field first"
                                          : "interlaced, bottom field first";
  char aspect[64];
  std::snprintf(aspect, sizeof aspect, ", aspect ratio %d (%s)", int(s->aspect_ratio),
                aspect_text(s->aspect_ratio, mpeg1));
  return line + aspect + notes;
}

bool read_stream_file(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) *why = "read error";
  return !failed;
}

// The picture format of a pre-encoded stream, as a Y4M clip would state it.
bool stream_picture_info(const tarnhost::EsSequence& q, tarnhost::Y4mInfo* info, std::string* why) {
  static const int kRates[9][2] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                   {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  if (q.frame_rate_code < 1 || q.frame_rate_code > 8 || q.width <= 0 || q.height <= 0) {
    *why = "the sequence header is not usable";
    return false;
  }
  if (q.chroma_format != 1 && q.chroma_format != 2) {
    *why = "only 4:2:0 and 4:2:2 streams can be passed through";
    return false;
  }
  info->width = q.width;
  info->height = q.height;
  info->rate_num = kRates[q.frame_rate_code][0];
  info->rate_den = kRates[q.frame_rate_code][1];
  info->chroma = q.chroma_format == 2 ? 422 : 420;
  info->interlace = q.progressive_sequence ? 'p' : 't';
  return true;
}

int preset_code(const std::string& name) {
  for (const auto& p : kPresets)
    if (name == p.name) return p.code;
  long long v;
  if (parse_int(name.c_str(), &v)) return int(v);
  return -1;
}

// MPEG frame_rate_code of a Y4M rate, 0 when it has none.
int frame_rate_code(int num, int den) {
  static const double kRates[9] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                   50, 60000.0 / 1001, 60};
  const double r = double(num) / den;
  for (int c = 1; c <= 8; ++c)
    if (std::fabs(kRates[c] - r) < 0.01) return c;
  return 0;
}

struct PackedFormat {
  const char* code;
  int bytes_per_pixel;
};
const PackedFormat kPackedFormats[] = {{"BGR4", 4}, {"BGRA", 4}, {"R32C", 4}, {"BGR3", 3},
                                       {"R565", 2}, {"R555", 2}, {"YUY2", 2}, {"YUYV", 2},
                                       {"YuYv", 2}, {"UYVY", 2}};

const PackedFormat* packed_format(const std::string& code) {
  for (const auto& f : kPackedFormats)
    if (code == f.code) return &f;
  return nullptr;
}

// Reconstructed pictures come back through the output descriptors.
// They are filled in coded order and written in display order, so each
// descriptor stays put (a deque) until its turn comes.
struct Recon {
  tarnhost::Y4mWriter writer;
  tarnhost::Y4mInfo info;
  const PackedFormat* packed = nullptr;  // raw packed frames instead of Y4M
  std::FILE* raw = nullptr;
  std::deque<std::vector<uint8_t>> frames;
  std::deque<OutputFrameDesc> descs;
  bool ok = true;

  size_t packed_row() const { return size_t(info.width) * packed->bytes_per_pixel; }

  OutputFrameDesc* add() {
    frames.emplace_back(packed ? packed_row() * info.height : tarnhost::y4m_frame_bytes(info));
    descs.emplace_back();
    OutputFrameDesc& d = descs.back();
    std::memset(&d, 0, sizeof d);
    uint8_t* base = frames.back().data();
    if (packed) {
      const char* c = packed->code;
      d.width = info.width;
      d.height = info.height;
      d.fourcc = TARNENC_FOURCC(c[0], c[1], c[2], c[3]);
      d.plane[0] = base;
      d.stride[0] = int32_t(packed_row());
      return &d;
    }
    const size_t luma = size_t(info.width) * info.height;
    const size_t c = (tarnhost::y4m_frame_bytes(info) - luma) / 2;
    d.width = info.width;
    d.height = info.height;
    d.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
    if (info.chroma == 422) d.fourcc = TARNENC_FOURCC('Y', 'V', '1', '6');
    d.plane[0] = base;
    d.plane[1] = base + luma + (info.chroma == 422 ? c : 0);  // YV16 carries Cr first
    d.plane[2] = base + luma + (info.chroma == 422 ? 0 : c);
    d.stride[0] = info.width;
    d.stride[1] = d.stride[2] = (info.width + 1) / 2;
    return &d;
  }
  // Writes the leading frames whose pictures are done.
  void drain(bool all) {
    while (!descs.empty()) {
      // Acquire pairs with the library's release of the flags word: the
      // pixels of a frame marked done are visible once the load shows it.
      const uint32_t flags = __atomic_load_n(&descs.front().flags, __ATOMIC_ACQUIRE);
      if (!all && !(flags & OUTPUT_FRAME_DONE)) break;
      if ((flags & OUTPUT_FRAME_FILLED) && packed) {
        ok &= std::fwrite(frames.front().data(), 1, frames.front().size(), raw) ==
              frames.front().size();
      } else if (flags & OUTPUT_FRAME_FILLED) {
        const uint8_t* base = frames.front().data();
        const size_t luma = size_t(info.width) * info.height;
        const size_t c = (tarnhost::y4m_frame_bytes(info) - luma) / 2;
        ok &= writer.write_frame(base, base + luma, base + luma + c, info.width,
                                 (info.width + 1) / 2);
      } else {
        ok = false;
      }
      frames.pop_front();
      descs.pop_front();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_args(argc, argv, &o)) return 2;
  if (!o.recon_format.empty() && !packed_format(o.recon_format)) {
    std::fprintf(stderr, "tarnenc: --recon-format %s is not a packed output format\n",
                 o.recon_format.c_str());
    return 2;
  }
  g_progress = !g_quiet && isatty(fileno(stderr));
  tarnhost::Y4mReader in;
  tarnhost::Y4mInfo info;
  std::vector<uint8_t> es_bytes;
  tarnhost::EsStream es;
  if (o.passthrough) {
    std::string why;
    if (!read_stream_file(o.input, &es_bytes, &why) ||
        !(es = tarnhost::split_elementary_stream(es_bytes)).error.empty() ||
        !stream_picture_info(es.sequence, &info, &why)) {
      std::fprintf(stderr, "tarnenc: %s: %s\n", o.input.c_str(),
                   why.empty() ? es.error.c_str() : why.c_str());
      return 1;
    }
    if (!o.preset_given) o.preset = es.sequence.mpeg2 ? "mpeg2" : "mpeg1";
  } else {
    if (!in.open(o.input)) {
      std::fprintf(stderr, "tarnenc: %s: %s\n", o.input.c_str(), in.error().c_str());
      return 1;
    }
    info = in.info();
  }
  const int rate_code = frame_rate_code(info.rate_num, info.rate_den);
  if (!rate_code) {
    std::fprintf(stderr, "tarnenc: %s: frame rate %d:%d is not an MPEG frame rate\n",
                 o.input.c_str(), info.rate_num, info.rate_den);
    return 1;
  }
  const int code = preset_code(o.preset);
  mpeg_v_settings s;
  const int pal = o.pal >= 0 ? o.pal : (rate_code == 3 || rate_code == 6) ? 1 : 0;
  const char* preset_name = code < 0 ? nullptr : tarnEncDefaults(&s, code, pal);
  if (!preset_name) {
    std::fprintf(stderr, "tarnenc: unknown preset '%s'\n", o.preset.c_str());
    return 2;
  }
  if (s.constrained && (s.horizontal_size != info.width || s.vertical_size != info.height)) {
    // MPEG-1 constrained parameters hold only for the preset's own size.
    std::fprintf(stderr,
                 "tarnenc: warning: %dx%d is not the preset's %dx%d; constrained parameters off\n",
                 info.width, info.height, s.horizontal_size, s.vertical_size);
    s.constrained = 0;
  }
  s.horizontal_size = info.width;
  s.vertical_size = info.height;
  s.frame_rate_code = rate_code;
  s.frame_rate = double(info.rate_num) / info.rate_den;
  // The preset's chroma format holds; the library converts the input's.
  const int chroma = s.chroma_format == 2 ? 422 : 420;
  const std::string chosen = honour_y4m_header(&s, info);
  if (!g_quiet) {
    std::fprintf(stderr, "tarnenc: %s, %s, %dx%d at %.3f frame/s, %s, 4:%s", preset_name,
                 pal ? "PAL" : "NTSC", info.width, info.height, s.frame_rate, chosen.c_str(),
                 chroma == 422 ? "2:2" : "2:0");
    if (chroma != info.chroma)
      std::fprintf(stderr, " (the 4:%s input is converted)", info.chroma == 422 ? "2:2" : "2:0");
    std::fputc('\n', stderr);
  }
  if (o.level >= 0) tarnEncPerformance(&s, 0, int32_t(o.level));
  if (o.bitrate > 0) {
    s.bit_rate = double(o.bitrate);
    if (s.avg_bit_rate > 0 || s.bitrate_mode != 1) s.avg_bit_rate = double(o.bitrate);
    if (s.max_bit_rate < s.bit_rate) s.max_bit_rate = s.bit_rate;
    if (s.min_bit_rate > s.bit_rate) s.min_bit_rate = 0;
  }
  if (o.max_bitrate > 0) s.max_bit_rate = double(o.max_bitrate);
  if (o.mode == "cbr") {
    s.bitrate_mode = 1;
    s.fixed_vbv_delay = 0;  // a CBR stream carries real vbv_delay values
    if (o.max_bitrate <= 0) s.max_bit_rate = s.bit_rate;
  } else if (o.mode == "cqt") {
    s.bitrate_mode = 2;
    s.fixed_vbv_delay = 1;
  } else if (o.mode == "vbr") {
    s.bitrate_mode = 0;
    s.fixed_vbv_delay = 1;
    if (s.avg_bit_rate == 0) s.avg_bit_rate = s.bit_rate;
  } else if (!o.mode.empty()) {
    std::fprintf(stderr, "tarnenc: --mode must be cbr, vbr or cqt\n");
    return 2;
  }
  if (o.quant > 0) {
    const int q = int(o.quant < 31 ? o.quant : 31);
    s.cqt_quant = (q << 8) | (q << 16) | (q << 24);
  }
  if (o.gop > 0) s.N = int32_t(o.gop);
  if (o.anchor > 0) s.M = int32_t(o.anchor);
  // B positions beyond the preset's anchor distance search like its last one.
  for (int k = 1; k < 8; ++k)
    if (s.motion_data[k].forw_hor_f_code == 0) s.motion_data[k] = s.motion_data[k - 1];
  if (o.single_thread) s.settings_flags |= SETTINGS_SINGLE_THREADED;  // the profile's MT_OFF
  if (o.passthrough) {
    // The encoder's stream takes the pre-encoded one's sequence, so that its
    // pictures fit; a bit rate given on the command line holds.
    const tarnhost::EsSequence& q = es.sequence;
    s.progressive_sequence = q.mpeg2 ? q.progressive_sequence : 1;
    if (s.progressive_sequence) {
      s.progressive_frame = 1;
      for (auto& t : s.frame_pred_dct_tab) t = 1;
    }
    if (q.aspect_ratio >= 1 && q.aspect_ratio <= 4) s.aspect_ratio = q.aspect_ratio;
    if (o.bitrate <= 0 && q.bit_rate > 0) {
      s.bit_rate = double(q.bit_rate);
      if (s.avg_bit_rate > 0) s.avg_bit_rate = s.bit_rate;
      if (o.max_bitrate <= 0 && s.max_bit_rate < s.bit_rate) s.max_bit_rate = s.bit_rate;
      if (s.min_bit_rate > s.bit_rate) s.min_bit_rate = 0;
    }
    if (!o.recon.empty()) {
      std::fprintf(stderr, "tarnenc: --recon is not available with --passthrough\n");
      o.recon.clear();
    }
  }

  EncoderContext* enc = tarnEncNew(resolver, &s, 0, -1, 0, 0);
  if (!enc) {
    std::fprintf(stderr, "tarnenc: the settings were refused\n");
    return 1;
  }
  std::FILE* out = o.output == "-" ? stdout : std::fopen(o.output.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "tarnenc: cannot create '%s': %s\n", o.output.c_str(),
                 std::strerror(errno));
    tarnEncDone(enc, 1);
    tarnEncFree(enc);
    return 1;
  }
  tarnhost::FileStream* stream = tarnhost::file_stream_open(out);
  if (tarnEncInit(enc, &stream->bs, o.multipass ? INIT_MULTIPASS : 0, nullptr) != 0) {
    std::fprintf(stderr, "tarnenc: the encoder could not start\n");
    tarnEncDone(enc, 1);
    tarnEncFree(enc);
    tarnhost::file_stream_close(stream);
    if (out != stdout) std::fclose(out);
    return 1;
  }
  Recon recon;
  if (!o.recon_format.empty()) recon.packed = packed_format(o.recon_format);
  if (!o.recon.empty() && info.chroma == 422 && !recon.packed) {
    // The planar codes the library hands back are 4:2:0 only.
    std::fprintf(stderr,
                 "tarnenc: --recon of 4:2:2 input needs a --recon-format; encoding without it\n");
    o.recon.clear();
  }
  if (!o.recon.empty()) {
    recon.info = info;
    if (recon.packed) {
      recon.raw = std::fopen(o.recon.c_str(), "wb");
      if (!recon.raw) {
        std::fprintf(stderr, "tarnenc: cannot create '%s'\n", o.recon.c_str());
        return 1;
      }
    } else if (!recon.writer.open(o.recon, info)) {
      std::fprintf(stderr, "tarnenc: cannot create '%s'\n", o.recon.c_str());
      return 1;
    }
  }
  const uint32_t fourcc =
      info.chroma == 422 ? TARNENC_FOURCC('Y', 'V', '1', '6') : TARNENC_FOURCC('I', '4', '2', '0');
  tarnhost::Y4mFrame frame;
  std::vector<uint8_t> swapped;
  long frames = 0;
  int status = 0;
  const auto t0 = std::chrono::steady_clock::now();
  auto last = t0;
  if (o.passthrough) {
    // Display order, one pre-encoded picture per frame; no pixels.
    for (size_t k : es.display_order) {
      const tarnhost::EsPicture& p = es.pictures[k];
      RawPictureDesc d{};
      d.data = es_bytes.data() + p.begin;
      d.size = int32_t(p.end - p.begin);
      d.tag = int32_t(k);
      void* opts[1] = {&d};
      status =
          tarnEncPutFrame(enc, nullptr, 0, info.width, info.height, fourcc, PUT_RAW_PICTURE, opts);
      if (status != 0) break;
      ++frames;
    }
  }
  while (!o.passthrough && in.read_frame(&frame)) {
    const uint8_t* data = frame.data.data();
    if (info.chroma == 422) {  // the planar 4:2:2 code carries Cr before Cb
      swapped = frame.data;
      const size_t luma = size_t(info.width) * info.height, c = luma / 2;
      std::memcpy(swapped.data() + luma, frame.data.data() + luma + c, c);
      std::memcpy(swapped.data() + luma + c, frame.data.data() + luma, c);
      data = swapped.data();
    }
    uint32_t flags = 0;
    void* opts[2] = {nullptr, nullptr};
    if (!o.recon.empty()) {
      flags |= PUT_RECON_OUT;
      opts[0] = recon.add();
    }
    status = tarnEncPutFrame(enc, data, info.width, info.width, info.height, fourcc, flags, opts);
    if (!o.recon.empty()) recon.drain(false);
    if (status != 0) break;
    ++frames;
    const auto now = std::chrono::steady_clock::now();
    if (g_progress && std::chrono::duration<double>(now - last).count() > 0.5) {
      last = now;
      const double secs = std::chrono::duration<double>(now - t0).count();
      const double bits = double(stream->written) * 8;
      print_prg("frames %ld  %.1f fps  %.0f kbit/s   ", frames, frames / secs,
                bits / 1000 / (frames / s.frame_rate));
    }
  }
  const bool read_error = !o.passthrough && !in.error().empty();
  if (read_error) std::fprintf(stderr, "\ntarnenc: %s: %s\n", o.input.c_str(), in.error().c_str());
  if (g_progress) std::fprintf(stderr, "\r%60s\r", "");
  tarnEncDone(enc, status != 0 ? 1 : 0);
  tarnEncFree(enc);
  if (!o.recon.empty()) {
    recon.drain(true);
    if (recon.raw && std::fclose(recon.raw) != 0) recon.ok = false;
    if (!recon.ok)
      std::fprintf(stderr, "tarnenc: some reconstructed pictures were not available for '%s'\n",
                   o.recon.c_str());
  }
  // The stream's final flush happens in close, and fclose writes what stdio
  // still buffers: either can fail on a full disk.
  bool write_failed = tarnhost::file_stream_close(stream) != 0;
  if (out != stdout ? std::fclose(out) != 0 : std::fflush(out) != 0) write_failed = true;
  if (write_failed) std::fprintf(stderr, "tarnenc: writing '%s' failed\n", o.output.c_str());
  if (status != 0)
    std::fprintf(stderr, "tarnenc: encoding stopped at frame %ld (result %d)\n", frames, status);
  if (!g_quiet) std::fprintf(stderr, "tarnenc: %ld frames -> %s\n", frames, o.output.c_str());
  return (status == 0 && !read_error && !write_failed && frames > 0) ? 0 : 1;
}
