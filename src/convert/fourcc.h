// Four-character codes of the picture formats the converters know. The first
// letter is the least significant byte, so the code reads correctly in memory.
#pragma once
#include <cstdint>

namespace tarnenc {

constexpr uint32_t make_fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t FOURCC_BGR4 = make_fourcc('B', 'G', 'R', '4');  // 32-bit RGB, B G R x
constexpr uint32_t FOURCC_BGRA = make_fourcc('B', 'G', 'R', 'A');  // same as BGR4
constexpr uint32_t FOURCC_R32C = make_fourcc('R', '3', '2', 'C');  // 32-bit RGB, studio levels
constexpr uint32_t FOURCC_BGR3 = make_fourcc('B', 'G', 'R', '3');  // 24-bit RGB, B G R
constexpr uint32_t FOURCC_R24C = make_fourcc('R', '2', '4', 'C');  // 24-bit RGB, studio levels
constexpr uint32_t FOURCC_R565 = make_fourcc('R', '5', '6', '5');
constexpr uint32_t FOURCC_R555 = make_fourcc('R', '5', '5', '5');
constexpr uint32_t FOURCC_YUY2 = make_fourcc('Y', 'U', 'Y', '2');  // Y0 Cb Y1 Cr, clamped
constexpr uint32_t FOURCC_YUYV = make_fourcc('Y', 'U', 'Y', 'V');  // same as YUY2
constexpr uint32_t FOURCC_YuYv = make_fourcc('Y', 'u', 'Y', 'v');  // YUY2 order, not clamped
constexpr uint32_t FOURCC_UYVY = make_fourcc('U', 'Y', 'V', 'Y');  // Cb Y0 Cr Y1, clamped
constexpr uint32_t FOURCC_UyVy = make_fourcc('U', 'y', 'V', 'y');  // UYVY order, not clamped
constexpr uint32_t FOURCC_VUYA = make_fourcc('V', 'U', 'Y', 'A');  // 4:4:4, Cr Cb Y A
constexpr uint32_t FOURCC_I420 = make_fourcc('I', '4', '2', '0');  // planar 4:2:0, Y Cb Cr
constexpr uint32_t FOURCC_YV12 = make_fourcc('Y', 'V', '1', '2');  // planar 4:2:0, Y Cr Cb
constexpr uint32_t FOURCC_YV16 = make_fourcc('Y', 'V', '1', '6');  // planar 4:2:2, Y Cr Cb
constexpr uint32_t FOURCC_ARGB = make_fourcc('A', 'R', 'G', 'B');  // named, never converted
constexpr uint32_t FOURCC_argb = make_fourcc('a', 'r', 'g', 'b');  // named, never converted

static_assert(FOURCC_BGR4 == 0x34524742u, "first letter in the low byte");

}  // namespace tarnenc
