#include "passthrough/pass_through_writer.h"

#include "coding/stream_headers.h"
#include "common/bit_writer.h"
#include "common/context.h"
#include "common/picture_type.h"

namespace tarnenc {

namespace {

// Under 3:2 pulldown the encoder decides the field order of every frame: the
// first picture coding extension (ISO/IEC 13818-2 6.2.3.1) takes its
// top_field_first. Nothing else of the extension changes.
void patch_top_field_first(EncoderContext* ctx, uint8_t* data, int32_t size) {
  uint32_t window = 0x00FFFFFF;
  for (int32_t i = 0; i < size; ++i) {
    window = (window << 8) | data[i];
    if (window == 0x000001B5 && (data[i + 1] >> 4) == 8) {
      uint8_t& b = data[i + 4];
      b = uint8_t(ctx->picture.top_field_first ? (b | 0x80) : (b & 0x7F));
      return;
    }
  }
}

// A SuperVCD I picture carries the scan-information user data before its
// first slice; one whose own user data begins with the same tag keeps its own.
// Returns the position from which the rest is copied.
int32_t put_scan_information(EncoderContext* ctx, const uint8_t* data, int32_t size) {
  BitWriter* w = ctx->writer;
  int32_t i = 8;
  while (i < size) {
    if (i + 2 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const uint8_t code = data[i + 3];
      if (code == 0x01 || code == 0xB2) {
        ctx->picture_data_pos = uint32_t(w->bit_count / 8);
        if (code == 0x01 || data[i + 4] != 0x10 || data[i + 5] != 0x0E)
          put_user_data(ctx, svcd_scan_info, sizeof svcd_scan_info);
        ctx->unit_flags |= UNIT_SCAN_INFO;
        return i;
      }
    }
    put_bytes(w, 1, data + i);
    ++i;
  }
  return i;
}

}  // namespace

int put_raw_hdr(EncoderContext* ctx, uint8_t* data, int32_t size) {
  BitWriter* w = ctx->writer;
  const auto& s = ctx->params;
  const int32_t vbv_delay = int32_t(ctx->picture.vbv_delay + 0.5);
  PictureHeaderRecord rec{ctx->picture.picture_coding_type, ctx->picture.temporal_reference,
                          ctx->picture.repeat_first_field,  vbv_delay,
                          ctx->picture.top_field_first,     ctx->picture.progressive_frame};
  w->put_start_code(w, PICTURE_START_CODE, &rec);
  ctx->picture_start_pos = (uint32_t(w->bit_count) - 32) / 8;
  put_bits(w, uint32_t(ctx->picture.temporal_reference), 10);
  const int stored_type = (data[5] & 0x38) >> 3;
  if (stored_type != ctx->picture.picture_coding_type)
    ctx->host_services.err_printf("put_raw_hdr: frame types do not match, actual %d, raw %d",
                                  ctx->picture.picture_coding_type, stored_type);
  put_bits(w, uint32_t(ctx->picture.picture_coding_type), 3);
  put_bits(w, s.fixed_vbv_delay ? 0xFFFFu : uint32_t(vbv_delay) & 0xFFFF, 16);
  if (s.fieldpic == 0 && ctx->mpeg2_stream && s.pulldown != 0 && s.pulldown != 6)
    patch_top_field_first(ctx, data, size);
  // The last three bits of the stored header's eighth byte follow vbv_delay:
  // the new header keeps the stored one's bit layout from there on.
  put_bits(w, data[7] & 7u, 3);
  int32_t pos = 8;
  if (s.video_type == VIDEO_TYPE_SVCD && ctx->picture.picture_coding_type == PICTURE_TYPE_I)
    pos = put_scan_information(ctx, data, size);
  do {
    const int32_t piece = pos < size ? (size - pos < 1024 ? size - pos : 1024) : 0;
    put_bytes(w, piece, data + pos);
    pos += piece;
    if (w->error) {
      ctx->host_services.err_printf("V007:Unable to write raw picture data to the output file");
      return 2;
    }
  } while (pos < size);
  for (int i = 0; i < ctx->geometry.mb_count; ++i) ctx->mb[i].flags = 0;
  return 0;
}

}  // namespace tarnenc
