// PictureGeometry: the sizes of the coded picture in pels and macroblocks,
// derived from the settings by the import (copy_settings) and written once
// (last_mb_x at start-up). Every stage reads it; nothing writes it while
// pictures are coded.
#pragma once
#include <cstdint>

namespace tarnenc {

struct PictureGeometry {
  int32_t blocks_per_mb;
  int32_t coded_width;
  int32_t coded_height;
  int32_t chroma_width;
  int32_t chroma_height;
  int32_t mb_width;
  int32_t mb_height;
  int32_t picture_stride;
  int32_t picture_height;
  int32_t mb_rows;
  int32_t picture_chroma_stride;
  int32_t last_mb_x;
  int32_t mb_count;
};

}  // namespace tarnenc
