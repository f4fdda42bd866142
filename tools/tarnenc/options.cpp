#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "printers.h"
#include "tarnenc/tarnenc.h"

namespace tool {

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

}  // namespace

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

int preset_code(const std::string& name) {
  for (const auto& p : kPresets)
    if (name == p.name) return p.code;
  long long v;
  if (parse_int(name.c_str(), &v)) return int(v);
  return -1;
}

}  // namespace tool
