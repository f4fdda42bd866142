// tarnenc: encode a Y4M clip into an MPEG-1/MPEG-2 video elementary stream.
//
//   tarnenc [options] INPUT OUTPUT
//
// INPUT is a YUV4MPEG2 file (4:2:0 or 4:2:2) or '-' for standard input;
// OUTPUT an elementary stream file or '-' for standard output. With
// --passthrough INPUT is an MPEG video elementary stream whose pictures are
// handed to the encoder as pre-encoded pictures.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "elementary_stream.h"
#include "file_identity.h"
#include "host_streams.h"
#include "interrupt.h"
#include "options.h"
#include "passthrough_input.h"
#include "printers.h"
#include "recon.h"
#include "report.h"
#include "settings_change.h"
#include "tarnenc/tarnenc.h"
#include "y4m.h"
#include "y4m_input.h"

using namespace tool;

int main(int argc, char** argv) {
  Options o;
  switch (parse_args(argc, argv, &o)) {
    case ParseResult::done:
      return 0;
    case ParseResult::error:
      return 2;
    case ParseResult::run:
      break;
  }
  // Before anything is opened for writing: no output may be the input.
  const std::string clash = output_clash(o.input, o.output, o.recon);
  if (!clash.empty()) {
    std::fprintf(stderr, "tarnenc: %s\n", clash.c_str());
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
  // The picture the encoder is set up for: odd Y4M sizes are rounded down,
  // as the planes the library reads have chroma of exactly half the size.
  tarnhost::Y4mInfo coded = info;
  if (!o.passthrough) {
    coded.width &= ~1;
    coded.height &= ~1;
  }
  if (s.constrained && (s.horizontal_size != coded.width || s.vertical_size != coded.height)) {
    // MPEG-1 constrained parameters hold only for the preset's own size.
    std::fprintf(stderr,
                 "tarnenc: warning: %dx%d is not the preset's %dx%d; constrained parameters off\n",
                 coded.width, coded.height, s.horizontal_size, s.vertical_size);
    s.constrained = 0;
  }
  s.horizontal_size = coded.width;
  s.vertical_size = coded.height;
  s.frame_rate_code = rate_code;
  s.frame_rate = double(info.rate_num) / info.rate_den;
  if (o.passthrough) {
    const std::string refused = take_stream_sequence(&s, es.sequence, o.preset_given);
    if (!refused.empty()) {
      std::fprintf(stderr, "tarnenc: %s: %s: %s\n", o.input.c_str(), preset_name, refused.c_str());
      return 1;
    }
  }
  // The preset's chroma format holds; the library converts the input's.
  const int chroma = s.chroma_format == 2 ? 422 : 420;
  const std::string chosen = honour_y4m_header(&s, info);
  if (!g_quiet) {
    std::fprintf(stderr, "tarnenc: %s, %s, %s at %.3f frame/s, %s, 4:%s", preset_name,
                 pal ? "PAL" : "NTSC", size_text(info, coded).c_str(), s.frame_rate, chosen.c_str(),
                 chroma == 422 ? "2:2" : "2:0");
    if (chroma != info.chroma)
      std::fprintf(stderr, " (the 4:%s input is converted)", info.chroma == 422 ? "2:2" : "2:0");
    std::fputc('\n', stderr);
  }
  if (o.level >= 0) tarnEncPerformance(&s, 0, o.level);
  if (o.bitrate > 0) {
    s.bit_rate = o.bitrate;
    if (s.avg_bit_rate > 0 || s.bitrate_mode != 1) s.avg_bit_rate = o.bitrate;
    if (s.max_bit_rate < s.bit_rate) s.max_bit_rate = s.bit_rate;
    if (s.min_bit_rate > s.bit_rate) s.min_bit_rate = 0;
  }
  if (o.max_bitrate > 0) s.max_bit_rate = o.max_bitrate;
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
  }
  if (o.quant > 0) s.cqt_quant = (o.quant << 8) | (o.quant << 16) | (o.quant << 24);
  if (o.gop > 0) s.N = o.gop;
  if (o.anchor > 0) s.M = o.anchor;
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
    } else if (o.bitrate <= 0 && !o.preset_given) {
      // A stream that states no rate (variable): its own average and its peak
      // over a second, where the level allows them.
      const StreamRates r = measure_stream_rates(es, s.frame_rate);
      change_if_allowed(&s, [&](mpeg_v_settings* t) {
        t->bit_rate = r.average;
        if (t->avg_bit_rate > 0 || t->bitrate_mode != 1) t->avg_bit_rate = r.average;
        if (o.max_bitrate <= 0) t->max_bit_rate = std::max(r.peak, t->max_bit_rate);
        if (t->min_bit_rate > r.average) t->min_bit_rate = 0;
      });
    }
  }

  // The full check, the preset's own rules with the generic ones: every
  // broken rule is printed, and such a record is coded only when forced.
  if (tarnEncChkSettings(o.force ? warning_resolver : resolver, &s, CHECK_REPORT_ALL) != 0 &&
      !o.force) {
    std::fprintf(stderr,
                 "tarnenc: the settings break the rules of %s; --force codes them all the same\n",
                 preset_name);
    return 2;
  }
  Recon recon;
  if (!o.recon_format.empty()) recon.packed = packed_format(o.recon_format);
  if (!o.recon.empty() && info.chroma == 422 && !recon.packed) {
    // The planar codes the library hands back are 4:2:0 only.
    std::fprintf(stderr, "tarnenc: --recon of 4:2:2 input needs a --recon-format\n");
    return 2;
  }
  // The encoder's threads start with Ctrl-C and termination held back, so
  // only this thread notes them.
  hold_interrupts();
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
  // The output exists now: a --recon that names it by another path shows.
  std::string recon_error = output_clash(o.input, o.output, o.recon);
  if (recon_error.empty() && !o.recon.empty() && !recon.open(o.recon, coded))
    recon_error = "cannot create '" + o.recon + "': " + std::strerror(errno);
  if (!recon_error.empty()) {
    std::fprintf(stderr, "tarnenc: %s\n", recon_error.c_str());
    tarnEncDone(enc, 1);
    tarnEncFree(enc);
    if (out != stdout) std::fclose(out);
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
  release_interrupts();
  const uint32_t fourcc =
      info.chroma == 422 ? TARNENC_FOURCC('Y', 'V', '1', '6') : TARNENC_FOURCC('I', '4', '2', '0');
  tarnhost::Y4mFrame frame;
  std::vector<uint8_t> laid_out;
  long frames = 0;
  int status = 0;
  const auto t0 = std::chrono::steady_clock::now();
  auto last = t0;
  if (o.passthrough) {
    // Display order, one pre-encoded picture per frame (a field pair is one
    // frame: both fields in one put); no pixels.
    for (size_t k : es.display_order) {
      if (interrupt_signal()) break;
      const tarnhost::EsPicture& p = es.pictures[k];
      if (p.structure != 3 && !p.field_pair) {
        // Half a frame (a cut or damaged stream): the library refuses it.
        std::fprintf(stderr, "tarnenc: picture %zu is a field without its second field; left out\n",
                     k);
        continue;
      }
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
  while (!o.passthrough && !interrupt_signal() && in.read_frame(&frame)) {
    const uint8_t* data = frame_for_put(frame, info, coded, &laid_out);
    uint32_t flags = 0;
    void* opts[2] = {nullptr, nullptr};
    if (!o.recon.empty()) {
      flags |= PUT_RECON_OUT;
      opts[0] = recon.add();
    }
    status =
        tarnEncPutFrame(enc, data, coded.width, coded.width, coded.height, fourcc, flags, opts);
    if (!o.recon.empty()) recon.drain(false);
    if (status != 0) break;
    ++frames;
    if (recon.write_failed) break;  // as a full disk stops the stream
    const auto now = std::chrono::steady_clock::now();
    if (g_progress && std::chrono::duration<double>(now - last).count() > 0.5) {
      last = now;
      const double secs = std::chrono::duration<double>(now - t0).count();
      const double bits = double(stream->written) * 8;
      print_prg("frames %ld  %.1f fps  %.0f kbit/s   ", frames, frames / secs,
                bits / 1000 / (frames / s.frame_rate));
    }
  }
  // Interrupted: the stream is finished with the frames put; the input's
  // writer, stopped by the same Ctrl-C, may have left a frame cut short.
  const int stopped_by = interrupt_signal();
  if (stopped_by) {
    restore_default_interrupts();
    std::fprintf(stderr, "\ntarnenc: %s: finishing the stream after %ld frames\n",
                 interrupt_name(stopped_by), frames);
  }
  const bool read_error = !o.passthrough && !in.error().empty() && !stopped_by;
  if (read_error) std::fprintf(stderr, "\ntarnenc: %s: %s\n", o.input.c_str(), in.error().c_str());
  if (g_progress) std::fprintf(stderr, "\r%60s\r", "");
  const int done = tarnEncDone(enc, status != 0 ? 1 : 0);
  tarnEncFree(enc);
  if (o.passthrough && !g_quiet) print_pass_through_counts(stream->frame_stats);
  bool recon_failed = false;
  if (!o.recon.empty()) {
    recon.drain(true);
    if (!recon.close())
      std::fprintf(stderr, "tarnenc: writing the reconstruction '%s' failed\n", o.recon.c_str());
    else if (recon.missing)
      std::fprintf(stderr, "tarnenc: some reconstructed pictures were not available for '%s'\n",
                   o.recon.c_str());
    recon_failed = recon.write_failed || recon.missing;
  }
  // The stream's final flush happens in close, and fclose writes what stdio
  // still buffers: either can fail on a full disk.
  const uint64_t stream_bytes = stream->written;
  bool write_failed = tarnhost::file_stream_close(stream) != 0;
  if (out != stdout ? std::fclose(out) != 0 : std::fflush(out) != 0) write_failed = true;
  if (write_failed) std::fprintf(stderr, "tarnenc: writing '%s' failed\n", o.output.c_str());
  if (status != 0)
    std::fprintf(stderr, "tarnenc: encoding stopped at frame %ld (result %d)\n", frames, status);
  if (!o.passthrough && s.bitrate_mode != 2 && s.bitrate_mode != 3)
    warn_if_rate_not_kept(o.bitrate, stream_bytes, frames, s.frame_rate);
  if (!g_quiet) std::fprintf(stderr, "tarnenc: %ld frames -> %s\n", frames, o.output.c_str());
  if (stopped_by) return interrupt_exit_status(stopped_by);
  return (status == 0 && done == 0 && !read_error && !write_failed && !recon_failed && frames > 0)
             ? 0
             : 1;
}
