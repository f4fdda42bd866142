// Macroblock writers: one 16 x 16 block of samples converted into a packed
// picture at any pixel position, by the pixel cores of the output kernels.
#include <cstddef>

#include "convert/output_kernels.h"
#include "convert/output_pixels.h"

namespace tarnenc {
namespace {

using output_pixels::PlainStore;

// Everything that varies is a template argument, so each core and layout pair gets its own
// function. Only the first entries of base and stride are read, as the output is a single packed
// plane.
template <class Core, MacroblockLayout Layout>
void write_macroblock(uint8_t* const* base, const int32_t* stride, int32_t x, int32_t y,
                      const RasterMacroblock* mb) {
  constexpr bool k422 = Layout == MacroblockLayout::m422;
  const uint8_t* luma = mb->bytes;
  const uint8_t* cb = mb->bytes + 256;
  // Chroma rows are 8 bytes wide, 16 of them for 4:2:2 and 8 otherwise, so cr starts at byte 384
  // or 320 of the macroblock.
  const uint8_t* cr = cb + (k422 ? 16 : 8) * 8;
  const ptrdiff_t s = *stride;
  // The factors are widened before multiplying, so a large y times the stride does not overflow 32
  // bits, and a negative stride walks upwards.
  uint8_t* first = *base + ptrdiff_t(y) * s + ptrdiff_t(x) * Core::kBytes;
  for (int r = 0; r < 16; ++r) {
    int c = r;  // chroma row of output row r
    // phase tells the core which of the two luma rows sharing a chroma row is being written; 4:2:2
    // rows share none and keep 0.
    int phase = 0;
    if (Layout == MacroblockLayout::m420_frame) {
      c = r >> 1;
      phase = r & 1;
    } else if (Layout == MacroblockLayout::m420_field) {
      // Rows two apart share chroma, so each field keeps its own: output rows 5 and 7 both give c
      // = 3, with phase 0 and 1.
      c = 2 * (r >> 2) + (r & 1);
      phase = (r >> 1) & 1;
    }
    const auto chroma = Core::chroma(cb + 8 * c, cr + 8 * c);
    Core::template block<PlainStore>(chroma, luma + 16 * r, phase, first + r * s);
  }
}

// Indexed by the numeric value of MacroblockLayout, so the entries must stay in enumerator order.
template <class Core>
constexpr MacroblockWriter kWriters[3] = {write_macroblock<Core, MacroblockLayout::m420_frame>,
                                          write_macroblock<Core, MacroblockLayout::m420_field>,
                                          write_macroblock<Core, MacroblockLayout::m422>};

}  // namespace

MacroblockWriter macroblock_writer(OutputGroup group, MacroblockLayout layout) {
  const int l = static_cast<int>(layout);
  switch (group) {
    case OutputGroup::r32c:
      return kWriters<output_pixels::R32cCore>[l];
    case OutputGroup::bgr4:
      return kWriters<output_pixels::Bgr4Core>[l];
    case OutputGroup::bgr3:
      return kWriters<output_pixels::Bgr3Core>[l];
    case OutputGroup::r24c:
      return kWriters<output_pixels::R24cCore>[l];
    case OutputGroup::r565:
      return kWriters<output_pixels::R565Core>[l];
    case OutputGroup::r555:
      return kWriters<output_pixels::R555Core>[l];
    case OutputGroup::vuya:
      return kWriters<output_pixels::VuyaCore>[l];
    case OutputGroup::yuy2:
      return kWriters<output_pixels::Yuy2Core>[l];
    case OutputGroup::yuy2_unclamped:
      return kWriters<output_pixels::Yuy2UnclampedCore>[l];
    case OutputGroup::uyvy:
      return kWriters<output_pixels::UyvyCore>[l];
  }
  // Reached for a group without a case above; the caller gets a null pointer instead of a writer.
  return nullptr;
}

}  // namespace tarnenc
