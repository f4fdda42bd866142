// Picture planes of the encoder: the bare plane triple handed to kernels and
// converters, and the plane set (one allocation holding Y, Cb and Cr with a
// spare row above and below each plane).
#pragma once
#include <cstdint>

namespace tarnenc {

// Three plane addresses, Y, Cb, Cr. Carries no stride: every user also takes
// the luma stride in bytes; the chroma stride is the luma stride >> 1.
struct YCbCrPlanes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

struct PlaneDesc {
  uint8_t* origin;  // first sample of the picture area
  int32_t stride;   // bytes
  int32_t width;    // samples
  int32_t height;   // rows
};

struct PlaneSet {
  uint8_t* block;      // the allocation
  int32_t block_size;  // bytes
  uint8_t* y_base;     // start of each plane area, spare row included
  uint8_t* cb_base;
  uint8_t* cr_base;
  PlaneDesc y;
  PlaneDesc cb;
  PlaneDesc cr;
};

}  // namespace tarnenc
