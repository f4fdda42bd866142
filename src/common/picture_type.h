// Picture types: the values of picture_coding_type in the picture header
// (ISO/IEC 13818-2 6.3.9, table 6-12; ISO/IEC 11172-2 2.4.3.4). Records that
// travel as bytes (multipass and plan records, decoder header words) keep their
// int32 fields and compare them with these values.
#pragma once
#include <cstdint>

namespace tarnenc {

enum PictureType : int32_t {
  PICTURE_TYPE_I = 1,
  PICTURE_TYPE_P = 2,
  PICTURE_TYPE_B = 3,
  PICTURE_TYPE_D = 4,  // MPEG-1 DC intra-coded picture: decoded, never coded
};

// Motion estimation's picture type (EncoderContext::me_picture_type) is the
// coding type, except for a B picture in front of the I picture of a closed
// GOP: it has no forward reference and is predicted backward only.
constexpr int32_t ME_PICTURE_BACKWARD_ONLY = 5;

// The letter messages give a picture type ('?' for a value that is none).
constexpr char picture_type_letter(int32_t t) {
  return t == PICTURE_TYPE_I   ? 'I'
         : t == PICTURE_TYPE_P ? 'P'
         : t == PICTURE_TYPE_B ? 'B'
         : t == PICTURE_TYPE_D ? 'D'
                               : '?';
}

}  // namespace tarnenc
