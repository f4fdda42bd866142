/*
 * Turns the command line into an Options record and answers --help and --version itself.
 * parse_args reads the arguments from left to right, then check_choices tests the combinations and
 * fills in an implied mode, and only then are the help text or the two positional arguments dealt
 * with. Problems are reported on stderr where they are found, and the caller gets only a
 * ParseResult. The preset table serves the usage text as well as the lookup that main repeats
 * through preset_code.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "printers.h"
#include "recon.h"
#include "tarnenc/tarnenc.h"

namespace tool {

namespace {

struct PresetName {
  const char* name;
  int32_t code;
};

// A row added here is both accepted by preset_code and listed by usage. Codes without a row can
// still be given as a number.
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
      "  --bitrate BPS        average bit rate in bit/s: 6000000, 6000k or 6M\n"
      "  --max-bitrate BPS    peak bit rate, in the same forms\n"
      "  --mode cbr|vbr|cqt   rate control\n"
      "  --quant Q            constant quantiser (1..31); implies --mode cqt\n"
      "  --gop N              GOP length (1 or more)\n"
      "  --anchor-distance M  distance of I/P pictures (1 or more)\n"
      "  --level L            performance level (0 fastest .. 31 best)\n"
      "  --force              code settings that break the preset's rules (the\n"
      "                       messages are still printed)\n"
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
      "  --quiet              no progress and no report\n"
      "  --version            the library's version\n"
      "  -h, --help           this text; with --preset, that preset's defaults\n"
      "The picture size and frame rate come from the input; the preset's rules\n"
      "say which ones it allows.\n");
}

// %g keeps six significant digits and drops trailing zeros: 6000000 gives "6000 kbit/s", 1234567
// gives "1234.57 kbit/s".
std::string kbits(double bps) {
  char text[48];
  std::snprintf(text, sizeof text, "%g kbit/s", bps / 1000);
  return text;
}

// The rate control of a record as the encoder reads its mode word: a mode
// other than CBR and CQT is VBR only with an average bit rate.
std::string rate_text(const mpeg_v_settings& s) {
  if (s.bitrate_mode == 1) return "CBR " + kbits(s.bit_rate);
  if (s.bitrate_mode == 2 || s.bitrate_mode == 3 || s.avg_bit_rate == 0) {
    char q[64];
    // The quantiser is read from bits 8 to 15. main packs --quant into the three upper bytes, so 5
    // becomes 0x05050500 and reads back as 5.
    std::snprintf(q, sizeof q, "constant quantiser %d, peak ", (s.cqt_quant >> 8) & 0xff);
    return q + kbits(s.max_bit_rate);
  }
  return "VBR " + kbits(s.avg_bit_rate) + ", peak " + kbits(s.max_bit_rate);
}

std::string preset_line(const mpeg_v_settings& s) {
  char line[160];
  std::snprintf(line, sizeof line, ", GOP %d, anchor distance %d, %dx%d at %.3f frame/s", int(s.N),
                int(s.M), int(s.horizontal_size), int(s.vertical_size), s.frame_rate);
  return rate_text(s) + line;
}

// What --help says of the preset named (or the default one): the PAL and the
// NTSC record unless --pal or --ntsc chose one.
void print_preset_defaults(std::FILE* f, const Options& o) {
  // Not tested here: parse_args calls this only after check_choices has resolved the same preset.
  const int code = preset_code(o.preset);
  std::string shown;
  for (int pal = 1; pal >= 0; --pal) {
    if (o.pal >= 0 && o.pal != pal) continue;
    mpeg_v_settings s;
    const char* name = tarnEncDefaults(&s, code, pal);
    const std::string line = preset_line(s);
    // A preset whose PAL and NTSC records read alike is printed once, under --pal, since that one
    // comes first.
    if (line == shown) continue;
    std::fprintf(f, "preset %s with --%s (%s):\n  %s\n", o.preset.c_str(), pal ? "pal" : "ntsc",
                 name, line.c_str());
    shown = line;
  }
}

bool parse_int(const char* s, long long* out) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise make a good number fail.
  errno = 0;
  *out = std::strtoll(s, &end, 10);
  // The whole text must be a decimal number: "12x" leaves a rest, "0x10" stops at the x, an empty
  // text moves end nowhere, and a value too large for long long sets errno.
  return end && *end == 0 && end != s && errno == 0;
}

// Where an option's whole number must lie; "n or more" when max is INT32_MAX.
bool parse_count(const std::string& option, const char* text, int min, int max, int* out) {
  // The range is checked in the wider type before narrowing, so 2147483648 is refused rather than
  // wrapped. On failure the option keeps its earlier value.
  long long v;
  if (parse_int(text, &v) && v >= min && v <= max) {
    *out = int(v);
    return true;
  }
  if (max == INT32_MAX)
    std::fprintf(stderr, "tarnenc: %s must be a whole number, %d or more (got '%s')\n",
                 option.c_str(), min, text);
  else
    std::fprintf(stderr, "tarnenc: %s must be a whole number from %d to %d (got '%s')\n",
                 option.c_str(), min, max, text);
  return false;
}

bool parse_rate_option(const std::string& option, const char* text, double* out) {
  if (parse_bit_rate(text, out)) return true;
  std::fprintf(stderr,
               "tarnenc: %s must be a bit rate above 0, such as 6000000, 6000k or 6M (got '%s')\n",
               option.c_str(), text);
  return false;
}

// The choices that only make sense together, and the names the encoder will
// look up: false after a message.
bool check_choices(Options* o) {
  if (!o->mode.empty() && o->mode != "cbr" && o->mode != "vbr" && o->mode != "cqt") {
    std::fprintf(stderr, "tarnenc: --mode must be cbr, vbr or cqt (got '%s')\n", o->mode.c_str());
    return false;
  }
  // Must come before the next test: --quant alone becomes cqt here and passes it, while --quant
  // with an explicit cbr or vbr is refused there.
  if (o->quant > 0 && o->mode.empty()) o->mode = "cqt";
  if (o->quant > 0 && o->mode != "cqt") {
    std::fprintf(stderr,
                 "tarnenc: --quant sets a constant quantiser: it cannot go with --mode %s\n",
                 o->mode.c_str());
    return false;
  }
  // The record is a scratch one: it is filled only to learn whether the library knows the code, as
  // a preset given by number passes preset_code without being in the table.
  mpeg_v_settings s;
  const int code = preset_code(o->preset);
  if (code < 0 || !tarnEncDefaults(&s, code, 1)) {
    std::fprintf(stderr, "tarnenc: unknown preset '%s'\n", o->preset.c_str());
    return false;
  }
  if (!o->recon.empty() && o->passthrough) {
    std::fprintf(stderr, "tarnenc: --recon is not available with --passthrough\n");
    return false;
  }
  if (!o->recon_format.empty() && !packed_format(o->recon_format)) {
    std::fprintf(stderr, "tarnenc: --recon-format %s is not a packed output format\n",
                 o->recon_format.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Reads a number with an optional k, K or M, and writes the result only on success. The suffix is
// applied before the checks, so a fraction is fine when it scales to whole bits: "1.5M" gives
// 1500000 and "0.5k" gives 500, but "0.5" and "1.2345k" are refused. A small m is refused too, as
// an unread rest.
bool parse_bit_rate(const char* text, double* bps) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (!end || end == text) return false;
  if (*end == 'k' || *end == 'K') {
    v *= 1e3;
    ++end;
  } else if (*end == 'M') {
    v *= 1e6;
    ++end;
  }
  // strtod also accepts "inf" and "nan", and returns infinity for a number too large; these are
  // refused here along with trailing text.
  if (*end != 0 || !std::isfinite(v) || v < 1 || v > 1e12 || v != std::floor(v)) return false;
  *bps = v;
  return true;
}

// Options may stand before, between or after the positional arguments, and a repeated option
// overwrites the earlier value. The record may be partly filled when the result is not run, so the
// input and output are set only at the very end.
ParseResult parse_args(int argc, char** argv, Options* o) {
  std::vector<std::string> pos;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The options that take a value; the value is argv[i] once taken.
    static const char* const kValued[] = {
        "--preset",          "--bitrate", "--max-bitrate", "--quant", "--gop",
        "--anchor-distance", "--level",   "--mode",        "--recon", "--recon-format"};
    bool valued = false;
    for (const char* v : kValued) valued |= a == v;
    // The next argument is taken whatever it looks like, so "--recon -" works, and "--gop --pal"
    // fails as a bad number instead of setting PAL.
    if (valued && ++i >= argc) {
      std::fprintf(stderr, "tarnenc: %s needs a value\n", a.c_str());
      return ParseResult::error;
    }
    // Null for an option missing from kValued, so a new branch below that uses value needs its
    // name in that list as well.
    const char* value = valued ? argv[i] : nullptr;
    bool ok = true;
    if (a == "--preset") {
      o->preset = value;
      o->preset_given = true;
    } else if (a == "--bitrate")
      ok = parse_rate_option(a, value, &o->bitrate);
    else if (a == "--max-bitrate")
      ok = parse_rate_option(a, value, &o->max_bitrate);
    else if (a == "--quant")
      ok = parse_count(a, value, 1, 31, &o->quant);
    else if (a == "--gop")
      ok = parse_count(a, value, 1, INT32_MAX, &o->gop);
    else if (a == "--anchor-distance")
      ok = parse_count(a, value, 1, INT32_MAX, &o->anchor);
    else if (a == "--level")
      ok = parse_count(a, value, 0, 31, &o->level);
    else if (a == "--mode")
      o->mode = value;
    else if (a == "--recon")
      o->recon = value;
    else if (a == "--recon-format")
      o->recon_format = value;
    else if (a == "--passthrough")
      o->passthrough = true;
    else if (a == "--pal")
      o->pal = 1;
    else if (a == "--ntsc")
      o->pal = 0;
    else if (a == "--single-thread")
      o->single_thread = true;
    else if (a == "--multipass")
      o->multipass = true;
    else if (a == "--force")
      o->force = true;
    else if (a == "--quiet")
      g_quiet = true;
    else if (a == "-h" || a == "--help")
      help = true;
    else if (a == "--version") {
      // Ends the run at once: later arguments are not read and the choices are not checked.
      std::printf("tarnenc %s\n", TARNENC_VERSION);
      return ParseResult::done;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not get here: it is one character long and goes to the positional
      // arguments, where it names a standard stream.
      std::fprintf(stderr, "tarnenc: unknown option %s\n", a.c_str());
      return ParseResult::error;
    } else
      pos.push_back(a);
    // The parser that failed has already printed its message.
    if (!ok) return ParseResult::error;
  }
  // Checked before the help is printed, because print_preset_defaults needs a preset that
  // resolves. An unknown preset with --help therefore gives the error, not the usage text.
  if (!check_choices(o)) return ParseResult::error;
  if (help) {
    usage(stdout);
    print_preset_defaults(stdout, *o);
    return ParseResult::done;
  }
  // Too few or too many arguments bring the usage text on stderr, which keeps it out of anything
  // piped from standard output.
  if (pos.size() != 2) {
    usage(stderr);
    return ParseResult::error;
  }
  o->input = pos[0];
  o->output = pos[1];
  return ParseResult::run;
}

// Tries the table first, then a plain decimal number. The result is -1 when the text is neither,
// and callers take a negative code as unknown.
int preset_code(const std::string& name) {
  for (const auto& p : kPresets)
    if (name == p.name) return p.code;
  long long v;
  if (parse_int(name.c_str(), &v)) return int(v);
  return -1;
}

}  // namespace tool
