// Macroblock geometries of the DV family (SD 4:2:0, 4:2:2, 4:1:1 and the HD
// 720- and 1080-line rasters), the block buffer in which one macroblock
// travels, and the band-and-tile work buffer of 4:1:1 pictures. Readers and
// writers share all of it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tarnenc {

// Results of the setup of a reader or writer.
enum : int32_t {
  DV_SETUP_DONE = 0,
  DV_SETUP_NO_MEMORY = 1,  // the work buffer could not be allocated
  DV_SETUP_REFUSED = 2,    // the picture's size does not fit the geometry
};

// The integer a reader or writer constructor receives. Only the values of
// DvGeometry's comments are told apart; every other value (negative ones and 3
// included) selects 4:1:1.
using DvGeometryCode = int32_t;

enum class DvGeometry {
  sd_420,        // code 0: 16x16, chroma rows alternating between the fields
  sd_422,        // codes 4, 5: 16x8
  sd_411,        // any other code: 32x8 tiles, 16x16 at x >= 704
  hd_720,        // codes 20, 21: 720 lines on a 960 raster
  hd_1080w1280,  // code 37: 1080 lines on a 1280 raster
  hd_1080w1440,  // code 36: 1080 lines on a 1440 raster
};

constexpr DvGeometry dv_geometry_of(DvGeometryCode code) {
  if (code == 0) return DvGeometry::sd_420;
  if (uint32_t(code) - 4u <= 1u) return DvGeometry::sd_422;
  if (uint32_t(code) - 20u <= 1u) return DvGeometry::hd_720;
  if (code == 37) return DvGeometry::hd_1080w1280;
  if (code == 36) return DvGeometry::hd_1080w1440;
  return DvGeometry::sd_411;
}

constexpr bool dv_geometry_is_hd(DvGeometry g) {
  return g == DvGeometry::hd_720 || g == DvGeometry::hd_1080w1280 || g == DvGeometry::hd_1080w1440;
}

// One macroblock: 64-byte slots, each an 8x8 block stored row by row. SD
// macroblocks use slots 0-5 (Y0..Y3, Cr, Cb; a 384-byte buffer suffices), HD
// ones all 8 (Y0..Y3, Cr rows 0-15 in slots 4-5, Cb rows 0-15 in slots 6-7).
struct MacroblockPixels {
  uint8_t bytes[8 * 64];
  uint8_t* slot(int s) { return bytes + 64 * s; }
  const uint8_t* slot(int s) const { return bytes + 64 * s; }
};
constexpr size_t sd_macroblock_bytes = 384;
constexpr int sd_slot_cr = 4, sd_slot_cb = 5;
constexpr int hd_slot_cr = 4, hd_slot_cb = 6;

// SD pictures are 720 pixels wide; 360-wide pictures are half-size ones.
constexpr uint32_t sd_width = 720;
constexpr uint32_t sd_half_width = 360;
// The right-edge 4:1:1 macroblock (16x16) starts at x = 704; every x above 703
// selects it.
constexpr uint32_t sd_411_right_edge_x = 704;

// TiledSdBuffer: band b (picture lines 8b..8b+7) at 8832 b, tile t (pixels
// 32t..32t+31, tile 22 pixels 704..719) at 384 t of its band, tile line l at
// 48 l of its tile: 32 luma bytes, 8 Cb, 8 Cr.
constexpr size_t tiled_band_bytes = 8832;
constexpr size_t tiled_tile_bytes = 384;
constexpr size_t tiled_line_bytes = 48;
constexpr uint32_t tiled_tiles_per_band = 23;
constexpr uint32_t tiled_edge_tile = 22;
constexpr size_t tiled_cb_offset = 32, tiled_cr_offset = 40;
// Margins before band 0; the writer's band conversion reads up to 380 bytes
// past the last band.
constexpr size_t tiled_front_margin = 384;

inline uint8_t* tiled_line_at(uint8_t* buffer, uint32_t band, uint32_t tile, uint32_t line) {
  return buffer + tiled_band_bytes * band + tiled_tile_bytes * tile + tiled_line_bytes * line;
}

// The largest picture height a work buffer is made for. DV-family pictures
// have at most 1080 lines; the cap keeps every size computation far from
// overflow on 32-bit builds.
constexpr uint32_t dv_max_height = 4096;

// The HD rasters: coded width, display width and lines.
struct HdRaster {
  uint32_t raster_width;
  uint32_t display_width;
  uint32_t lines;
};

constexpr HdRaster hd_raster_of(DvGeometry g) {
  return g == DvGeometry::hd_720         ? HdRaster{960, 1280, 720}
         : g == DvGeometry::hd_1080w1280 ? HdRaster{1280, 1920, 1080}
                                         : HdRaster{1440, 1920, 1080};
}

// The last 8 lines of a 1080-line picture form a half row of 32x8 macroblocks.
constexpr uint32_t hd_half_row_y = 1072;

// Line l of a picture at `picture` with `stride` bytes between lines.
inline const uint8_t* picture_line(const uint8_t* picture, int32_t stride, uint32_t l) {
  return picture + ptrdiff_t(stride) * ptrdiff_t(l);
}
inline uint8_t* picture_line(uint8_t* picture, int32_t stride, uint32_t l) {
  return picture + ptrdiff_t(stride) * ptrdiff_t(l);
}

}  // namespace tarnenc
