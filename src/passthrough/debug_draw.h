// Debug drawing into an 8-bit sample plane: lines, numbers and text in a 3x5
// font. The destination is a first sample plus a row step and a column step,
// so any plane, field or orientation can be drawn into.
#pragma once

#include <cstdint>

namespace tarnenc {

// A 4-connected path of |dx| + |dy| + 1 samples from start.
void draw_line(int32_t dx, int32_t dy, uint8_t value, uint8_t* start, int32_t row_step,
               int32_t column_step);
// A signed decimal number; values outside -999..999 are drawn clamped to that
// range. Returns the columns used (4 per glyph).
int32_t draw_number(int32_t number, uint8_t value, uint8_t* start, int32_t row_step,
                    int32_t column_step);
// One glyph (codes 32 to 128; others draw a solid block). Returns 4.
int32_t draw_char(int32_t code, uint8_t value, uint8_t* start, int32_t row_step,
                  int32_t column_step);
// Returns 4 x the text's length.
int32_t draw_text(const char* text, uint8_t value, uint8_t* start, int32_t row_step,
                  int32_t column_step);

}  // namespace tarnenc
