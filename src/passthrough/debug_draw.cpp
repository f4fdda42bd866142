// Debug drawing primitives.
#include "passthrough/debug_draw.h"

#include <initializer_list>

namespace tarnenc {

namespace {

// Five row codes per glyph, top row first; 4 marks column 0, 2 column 1, 1 column 2.
struct Glyph {
  uint8_t rows[5];
};

// Codes 32 to 127, then the solid block.
const Glyph font_glyphs[97] = {
    {{0, 0, 0, 0, 0}}, {{2, 2, 2, 0, 2}}, {{6, 6, 0, 0, 0}}, {{0, 6, 7, 6, 7}},  // space ! " #
    {{2, 4, 2, 3, 2}}, {{3, 1, 2, 4, 6}}, {{2, 1, 2, 5, 2}}, {{3, 2, 0, 0, 0}},  // $ % & '
    {{1, 2, 2, 2, 1}}, {{2, 1, 1, 1, 2}}, {{0, 7, 2, 7, 0}}, {{0, 2, 7, 2, 0}},  // ( ) * +
    {{0, 0, 0, 2, 4}}, {{0, 0, 7, 0, 0}}, {{0, 0, 0, 2, 2}}, {{4, 4, 2, 1, 1}},  // , - . /
    {{7, 5, 5, 5, 7}}, {{1, 3, 1, 1, 1}}, {{7, 1, 2, 4, 7}}, {{7, 1, 7, 1, 7}},  // 0 1 2 3
    {{5, 5, 7, 1, 1}}, {{7, 4, 7, 1, 7}}, {{7, 4, 7, 5, 7}}, {{7, 1, 2, 4, 4}},  // 4 5 6 7
    {{7, 5, 7, 5, 7}}, {{7, 5, 7, 1, 7}}, {{0, 1, 0, 1, 0}}, {{0, 1, 0, 1, 2}},  // 8 9 : ;
    {{1, 2, 4, 2, 1}}, {{0, 7, 0, 7, 0}}, {{4, 2, 1, 2, 4}}, {{6, 1, 2, 0, 2}},  // < = > ?
    {{7, 5, 4, 4, 7}}, {{2, 6, 7, 6, 6}}, {{6, 5, 6, 5, 6}}, {{7, 4, 4, 4, 7}},  // @ A B C
    {{6, 5, 5, 5, 6}}, {{7, 4, 7, 4, 7}}, {{7, 4, 7, 4, 4}}, {{7, 4, 4, 6, 7}},  // D E F G
    {{5, 5, 7, 5, 5}}, {{7, 2, 2, 2, 7}}, {{7, 1, 1, 5, 2}}, {{5, 6, 4, 6, 5}},  // H I J K
    {{4, 4, 4, 4, 7}}, {{5, 7, 7, 5, 5}}, {{5, 6, 7, 3, 5}}, {{7, 5, 5, 5, 7}},  // L M N O
    {{7, 5, 7, 4, 4}}, {{7, 5, 5, 7, 7}}, {{6, 5, 7, 6, 5}}, {{3, 4, 2, 1, 6}},  // P Q R S
    {{7, 2, 2, 2, 2}}, {{5, 5, 5, 5, 7}}, {{5, 5, 5, 2, 2}}, {{5, 7, 7, 7, 2}},  // T U V W
    {{5, 5, 2, 5, 5}}, {{5, 5, 2, 2, 2}}, {{7, 1, 2, 4, 7}}, {{3, 2, 2, 2, 3}},  // X Y Z [
    {{4, 4, 2, 1, 1}}, {{3, 1, 1, 1, 3}}, {{2, 5, 0, 0, 0}}, {{0, 0, 0, 0, 7}},  // \ ] ^ _
    {{2, 1, 0, 0, 0}}, {{2, 6, 7, 6, 6}}, {{6, 5, 6, 5, 6}}, {{7, 4, 4, 4, 7}},  // ` a b c
    {{6, 5, 5, 5, 6}}, {{7, 4, 7, 4, 7}}, {{7, 4, 7, 4, 4}}, {{7, 4, 4, 6, 7}},  // d e f g
    {{5, 5, 7, 5, 5}}, {{7, 2, 2, 2, 7}}, {{7, 1, 1, 5, 2}}, {{5, 6, 4, 6, 5}},  // h i j k
    {{4, 4, 4, 4, 7}}, {{5, 7, 7, 5, 5}}, {{5, 6, 7, 3, 5}}, {{7, 5, 5, 5, 7}},  // l m n o
    {{7, 5, 7, 4, 4}}, {{7, 5, 5, 7, 7}}, {{6, 5, 7, 6, 5}}, {{3, 4, 2, 1, 6}},  // p q r s
    {{7, 2, 2, 2, 2}}, {{5, 5, 5, 5, 7}}, {{5, 5, 5, 2, 2}}, {{5, 7, 7, 7, 2}},  // t u v w
    {{5, 5, 2, 5, 5}}, {{5, 5, 2, 2, 2}}, {{7, 1, 2, 4, 7}}, {{1, 2, 6, 2, 1}},  // x y z {
    {{2, 2, 0, 2, 2}}, {{4, 2, 3, 2, 4}}, {{6, 3, 0, 0, 0}}, {{0, 7, 5, 7, 0}},  // | } ~ 127
    {{7, 7, 7, 7, 7}},                                                           // block
};
constexpr int kBlock = 96;
constexpr int kMinus = 13;  // '-' - 32

void draw_glyph(const Glyph& g, uint8_t value, uint8_t* start, int32_t row_step,
                int32_t column_step) {
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c)
      if (g.rows[r] & (4 >> c)) start[r * row_step + c * column_step] = value;
}

}  // namespace

void draw_line(int32_t dx, int32_t dy, uint8_t value, uint8_t* start, int32_t row_step,
               int32_t column_step) {
  if (dx < 0) dx = -dx, column_step = -column_step;
  if (dy < 0) dy = -dy, row_step = -row_step;
  int32_t n = dx + dy;
  int32_t e = (n + 1) >> 1;
  const bool x_major = dx > dy;
  const int32_t M = x_major ? dx : dy, m = x_major ? dy : dx;
  const int32_t major_step = x_major ? column_step : row_step;
  const int32_t minor_step = x_major ? row_step : column_step;
  uint8_t* pen = start;
  *pen = value;
  while (n > 0) {
    if (e > 0) {
      e -= m;
      pen += major_step;
    } else {
      e += M;
      pen += minor_step;
    }
    --n;
    *pen = value;
  }
}

int32_t draw_number(int32_t number, uint8_t value, uint8_t* start, int32_t row_step,
                    int32_t column_step) {
  // Three digits at most: a larger value would index past the digit glyphs.
  if (number > 999) number = 999;
  if (number < -999) number = -999;
  int32_t columns = 0;
  if (number < 0) {
    draw_glyph(font_glyphs[kMinus], value, start, row_step, column_step);
    columns += 4;
    number = -number;
  }
  bool started = false;
  for (int32_t divisor : {100, 10, 1}) {
    int32_t digit = number / divisor;
    number -= digit * divisor;
    if (digit || started || divisor == 1) {
      draw_glyph(font_glyphs[16 + digit], value, start + columns * column_step, row_step,
                 column_step);
      columns += 4;
      started = true;
    }
  }
  return columns;
}

int32_t draw_char(int32_t code, uint8_t value, uint8_t* start, int32_t row_step,
                  int32_t column_step) {
  int index = (code >= 32 && code <= 128) ? code - 32 : kBlock;
  draw_glyph(font_glyphs[index], value, start, row_step, column_step);
  return 4;
}

int32_t draw_text(const char* text, uint8_t value, uint8_t* start, int32_t row_step,
                  int32_t column_step) {
  int32_t columns = 0;
  for (const char* p = text; *p; ++p) {
    int code = static_cast<signed char>(*p);
    draw_char(code >= 32 ? code : 1, value, start + columns * column_step, row_step, column_step);
    columns += 4;
  }
  return columns;
}

}  // namespace tarnenc
