// Streams of field pictures, built bit by bit (no installed encoder writes
// them): every frame is two field pictures, in either field order, 4:2:0 or
// 4:2:2, with I, P and B fields over GOPs of a given shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fieldstreams {

// Appends bits, most significant first; start codes are byte aligned.
struct BitPacker {
  std::vector<uint8_t> bytes;
  int used = 0;  // bits used in the last byte (0: aligned)
  void put(uint32_t value, int n);
  void align();
  void start_code(uint8_t code);
};

// dct_dc_differential with its size code (tables B-12, B-13), |d| <= 7.
void put_dc(BitPacker& b, int d, bool chroma);
// motion_code (table B-10) of -2..2 with f_code 1 (no residual).
void put_motion(BitPacker& b, int v);

// Which fields a predicted field may select.
enum class Select {
  any,               // both fields of its references (the second field: its first field too)
  first_field_only,  // the second field of a stream's first frame: only its own first field
  same_parity_only,  // the field of the previous frame with its own parity, even where none is
};

struct FieldStreamShape {
  int mb_cols = 4;        // width 16 * mb_cols
  int field_mb_rows = 2;  // height 32 * field_mb_rows
  int chroma_format = 1;  // 1 4:2:0, 2 4:2:2
  bool top_field_first = true;
  // GOPs in display order, one letter a frame: I (an I field, then a P field
  // predicted from it), i (two I fields), P, B. B frames lie between
  // references; every GOP is closed and starts with I or i.
  std::vector<std::string> gops = {"IBBP"};
};

// Writes the headers and fields of a stream one by one.
class FieldStreamWriter {
 public:
  explicit FieldStreamWriter(const FieldStreamShape& shape) : shape_(shape) {}
  void sequence();  // sequence header and sequence extension
  void gop(bool closed);
  // One field picture: type 1 I, 2 P, 3 B; second: the frame's second field.
  // P fields mix field, 16x8 and (with dual_prime) dual-prime motion; B fields
  // predict from both references. Vectors never leave the reference field.
  void field(int type, int temporal_reference, bool second, int seed, Select select = Select::any,
             bool dual_prime = false);
  // An I frame picture (frame and field DCT by turns).
  void intra_frame(int temporal_reference, int seed);
  void sequence_end();
  int width() const { return 16 * shape_.mb_cols; }
  int height() const { return 32 * shape_.field_mb_rows; }
  const std::vector<uint8_t>& bytes() const { return b_.bytes; }

 private:
  void picture_header(int type, int temporal_reference, int structure);
  void intra_slices(int seed, bool frame);
  void predicted_slices(int type, bool bottom, int seed, Select select, bool dual_prime);
  FieldStreamShape shape_;
  BitPacker b_;
};

// The whole stream of a shape, ending with a sequence end code.
std::vector<uint8_t> field_stream(const FieldStreamShape& shape);
// Its frame count.
int frame_count(const FieldStreamShape& shape);

}  // namespace fieldstreams
