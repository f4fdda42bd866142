// Records of pre-encoded pictures on the main road, shared by the frame
// input (put thread) and the picture driver (encoder thread): what a queued
// frame carries of its stored picture, what the put thread has read of the
// host's pre-encoded stream and what the encoder thread keeps of the pictures
// it passed through.
//
// Each stored block in a raw-picture FIFO is [8-byte tag: serial, size][the
// host's bytes][1024 zero bytes]. The serial ties the block to its frame: the
// encoder thread uses a block only when the tag names the frame it codes, so a
// frame whose picture was never stored (no room, or a host flag saying so)
// can never take another frame's bytes.
#pragma once
#include <cstdint>

namespace tarnenc {

// raw_picture_info: picture_coding_type in bits 0-2, temporal_reference in
// bits 8-17, and these.
enum RawPictureInfoBits : uint32_t {
  RAW_INFO_FIELD = 0x08,  // a field picture (the encoder codes frame pictures)
  RAW_INFO_CLOSED_GOP = 0x10,
  RAW_INFO_BROKEN_LINK = 0x20,
  RAW_INFO_OWN_MATRICES = 0x40,    // a quant matrix extension follows the picture header
  RAW_INFO_INTERLACED = 0x80,      // an interlaced frame or a field (progressive_frame 0)
  RAW_INFO_ODD_HEADER = 0x100000,  // f_codes no stream of this picture type has
  RAW_INFO_REPEAT_FIRST_FIELD = 0x200000,
  RAW_INFO_DECODE_ALWAYS = 0x80000000u,
};

constexpr int32_t kRawTagBytes = 8;      // serial, size (little-endian words)
constexpr int32_t kRawZeroBytes = 1024;  // behind every stored picture

// The four quantiser matrices a picture is coded with, raster order: intra,
// non-intra, chroma intra, chroma non-intra.
struct FrameMatrices {
  int16_t m[4][64];
};

// Put thread only: what the host's pre-encoded stream has said so far.
struct PreEncodedInput {
  uint32_t next_serial;    // serial of the next stored picture (0 is never used)
  int32_t width, height;   // of its last sequence header; 0 before one was seen
  int32_t chroma_format;   // of its last sequence extension (1 without one)
  FrameMatrices matrices;  // in force for its next picture
  int32_t bad_matrices;    // its matrices hold a zero (no stream can state them)
  int32_t warned;          // a refused picture was reported
};

// A reference picture of the encoder as the decoder sees it.
struct PassThroughReference {
  uint8_t* planes[3];  // the source-queue slot's planes; null before the first reference
  int32_t flags;       // decoder frame flags (DEC_FRAME_READY for a picture not decoded)
  int32_t info;        // decoder info bits (errors met in it or its references)
  int32_t stand_in;    // a B picture of the host's made a reference: none of the
                       // host's pictures predicts from it
};

// Encoder thread only: the pass-through decoder's set-up and what the output
// stream holds.
struct PassThroughState {
  int32_t decoder_state;         // 0 not set up, 1 ready, -1 set-up failed
  PassThroughReference refs[2];  // [0] the newest reference, [1] the one before
  int32_t sequence_header_due;   // the matrices changed: the next I picture writes one
  int32_t last_decode_status;    // the decoder's status word of the last picture
  int32_t pictures_written;      // pre-encoded pictures written through
  int32_t pictures_recoded;      // pre-encoded pictures coded afresh
  int32_t pictures_repeated;     // frames shown as the frame before in place of an unusable one
};

// Why a pre-encoded picture is coded afresh (bits, for the debug trace and tests).
enum RecodeReason : uint32_t {
  RECODE_NO_DATA = 0x1,      // its bytes are not in the FIFO
  RECODE_DECODE = 0x2,       // the decode was incomplete or met errors
  RECODE_TYPE = 0x4,         // the encoder codes it as another picture type
  RECODE_MATRICES = 0x8,     // its matrices are not the stream's
  RECODE_REFERENCES = 0x10,  // a reference of it was not written through
  RECODE_SIZE = 0x20,        // larger than the bit target allows
  RECODE_LATE = 0x40,        // would arrive in the decoder buffer too late
  RECODE_INTERLACED = 0x80,  // a field, or an interlaced frame in a progressive sequence
  RECODE_HEADER = 0x100,     // header values the encoder's stream cannot carry
};

}  // namespace tarnenc
