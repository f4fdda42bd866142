// Decoder oracles for coded streams: run ffmpeg and libmpeg2's mpeg2dec on a
// stream file, read back the decoded pictures, and compare them with the
// encoder's own reconstruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// One decoded picture, planar: Y (width x height), then Cb and Cr.
struct DecodedPicture {
  std::vector<uint8_t> y, cb, cr;
};

struct DecodeResult {
  bool ran = false;  // the tool was found and started
  int exit_code = -1;
  std::string diagnostics;  // what the tool printed on stderr
  int width = 0, height = 0;
  int chroma_format = 1;                 // 1 4:2:0, 2 4:2:2
  std::vector<DecodedPicture> pictures;  // display order
  bool clean() const { return ran && exit_code == 0 && diagnostics.empty(); }
};

// True when the program is on the PATH.
bool oracle_tool_present(const char* program);

// ffmpeg with errors made fatal ("-v error -xerror", error detection raised).
// With `stuffed` its bitstream check is left out: it counts more than a byte
// of zero-byte stuffing after a picture's last slice as an error, although
// ISO/IEC 13818-2 allows any number of zero bytes before a start code (a
// constant-rate stream stuffs so where its pictures are smaller than the rate
// brings).
DecodeResult oracle_decode_ffmpeg(const std::string& stream_path, int chroma_format,
                                  bool stuffed = false);
// ffmpeg without its bitstream checks and with its messages discarded (for
// streams with zero-byte stuffing after the last slice, which the check
// reports although ISO/IEC 11172-2 and 13818-2 allow it); luma only.
DecodeResult oracle_decode_ffmpeg_lenient(const std::string& stream_path, int chroma_format);
// libmpeg2's mpeg2dec writing PGM frames to a pipe (Y, then rows of Cb|Cr).
DecodeResult oracle_decode_mpeg2dec(const std::string& stream_path, int chroma_format);

// ffmpeg converting a file of raw pictures from one pixel format into another
// (BT.601, studio range, accurate rounding), all bytes into out; false when it
// fails. Pixel formats by ffmpeg's names (letters and digits).
bool oracle_unpack_rawvideo(const std::string& raw_path, const std::string& in_format, int width,
                            int height, const std::string& out_format, std::vector<uint8_t>* out);

// Runs an encoder command line (ffmpeg, or ffmpeg piped into mjpegtools'
// mpeg2enc) that writes the file `out_path` named in it, and returns the bytes
// written; empty when it fails or writes nothing. Its messages are discarded.
// Under wine the command runs on the Linux side (see below), with `out_path`
// standing for a file there; the bytes come back into `out_path`.
std::vector<uint8_t> oracle_make_stream(const std::string& command, const std::string& out_path);

// The Windows build runs under wine, where the tools cannot run: with the
// environment variable TARNENC_ORACLE_HANDOVER naming a folder, each decode
// there leaves the stream in <folder>/pending under a key made of the tool,
// the chroma format and a hash of the bytes, and waits for the result that the
// Linux side stores as <folder>/<key>.dec (results stay, so a stream decoded
// once is answered at once). The Linux side serves while <folder>/serving
// exists; without it the decodes fail at once. An encoder command of
// oracle_make_stream travels the same way (tool "make"): the Linux side runs
// only a pipeline of ffmpeg and mpeg2enc whose words name no path, in a
// folder of its own.
// oracle_decode_handed_over decodes every pending stream once and returns how
// many; oracle_serve_handed_over creates the marker and decodes until the
// marker is removed.
int oracle_decode_handed_over(const std::string& folder);
// The name a stream waits under in <folder>/pending (without ".m2v"), and a
// stored result read back.
std::string oracle_handover_key(const std::string& tool, int chroma_format,
                                const std::vector<uint8_t>& stream);
bool oracle_load_handed_over(const std::string& result_path, DecodeResult* result);
// Whether the Linux side runs a handed-over encoder command (the rule above).
bool oracle_encoder_command_allowed(const std::string& command);
int oracle_serve_handed_over(const std::string& folder);

// A reconstructed plane in the encoder's memory.
struct PlaneRef {
  const uint8_t* data;
  int stride;
  int width;
  int height;
};

// PSNR in dB of a decoded plane (width x height, packed) against a plane; 99
// when they are identical.
double oracle_psnr(const std::vector<uint8_t>& decoded, const PlaneRef& reference);

// A scratch file path under the test binary directory (unique per process).
std::string oracle_temp_path(const std::string& name);
bool oracle_write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace oracle
