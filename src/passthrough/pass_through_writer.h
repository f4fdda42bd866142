// Writes a pre-encoded picture into the output stream in place of a newly
// coded picture: a new picture header with the encoder's own
// temporal_reference, picture type and vbv_delay, then the stored picture
// unchanged but for two things: under 3:2 pulldown the top_field_first flag
// of its picture coding extension takes the encoder's value, and a SuperVCD
// I picture gets the scan-information user data in front of its first slice.
#pragma once
#include <cstdint>

struct EncoderContext;

namespace tarnenc {

// data points at the picture start code of the stored picture, size bytes
// long and followed by at least 1024 zero bytes (it reads up to five bytes
// beyond a position inside the picture, and patches one byte in place).
// Clears the MB_FLAG_PREENCODED marks of the picture's macroblock records.
// Returns 0, or 2 (reported) when the output stream failed. The caller runs
// the end-of-picture rate-control steps after it, as after a coded picture.
int put_raw_hdr(EncoderContext* ctx, uint8_t* data, int32_t size);

}  // namespace tarnenc
