/*
 * Packs bits into bytes and bytes into chunks, with the init functions choosing through function
 * pointers how chunks, start codes and unit ends are handled. Bits gather in the accumulator,
 * store_byte moves complete bytes into the chunk, and next_chunk commits a full chunk and reserves
 * another. Whole-byte writes bypass the accumulator, so the writer must be aligned before them.
 * The first failure sets error, after which no more bytes are stored until the writer is
 * initialised again.
 */
#include "common/bit_writer.h"

#include <cstdlib>
#include <cstring>

namespace tarnenc {

namespace {

void empty_close_hook(bufstream*) {}

// Leaves used at 0 on every path. A commit that takes fewer bytes than offered counts as a
// failure.
void stream_next_chunk(BitWriter* w) {
  if (w->used != 0) {
    int32_t accepted = w->stream->commit(w->stream, static_cast<uint32_t>(w->used));
    if (accepted != w->used) w->error = 1;
    w->data = nullptr;
    w->used = 0;
  } else if (w->data) {
    // Makes repeated calls harmless, such as a unit end just after a chunk was handed over.
    return;  // an empty chunk is kept
  }
  if (w->capacity <= 0) {
    w->error = 1;
    return;
  }
  w->data = w->stream->reserve(w->stream, static_cast<uint32_t>(w->stream->chunk_size(w->stream)));
  if (!w->data) {
    w->error = 1;
    w->used = 0;
  }
}

// Hands the chunk over first if the code would fill or overrun it: with capacity 1024 and used
// 1020, the code starts the next chunk. This keeps a code in one piece when chunks hold more than
// 4 bytes.
void store_code_bytes(BitWriter* w, uint32_t code) {
  if (w->error) return;
  if (w->used + 4 >= w->capacity || !w->data) {
    w->next_chunk(w);
    if (w->error || !w->data) return;
  }
  // A chunk smaller than the 4 code bytes takes them one by one.
  for (int shift = 24; shift >= 0; shift -= 8) store_byte(w, static_cast<uint8_t>(code >> shift));
  w->bit_count += 32;
}

void stream_put_start_code(BitWriter* w, uint32_t code, void* info) {
  align_bits(w);
  // Notified before the bytes are stored, so that used still gives the offset at which the code
  // begins.
  w->stream->notify(w->stream, w->used, code, info, start_code_info_size(code));
  store_code_bytes(w, code);
}

void tagged_put_start_code(BitWriter* w, uint32_t code, void* info) {
  align_bits(w);
  w->stream->notify(w->stream, w->used, NOTIFY_START_TAGGED, info, 48);
  store_code_bytes(w, code);
}

void plain_put_start_code(BitWriter* w, uint32_t code, void*) {
  align_bits(w);
  store_code_bytes(w, code);
}

// Commits the unit's last bytes before the notice goes out, so the position passed with it is 0.
int32_t stream_end_unit(BitWriter* w, void* record) {
  align_bits(w);
  w->next_chunk(w);
  return w->stream->notify(w->stream, w->used, NOTIFY_PICTURE_END, record, 32);
}

int32_t tagged_end_unit(BitWriter* w, void* record) {
  align_bits(w);
  w->next_chunk(w);
  return w->stream->notify(w->stream, w->used, NOTIFY_UNIT_END_TAGGED, record, 16);
}

int32_t align_only_end_unit(BitWriter* w, void*) {
  align_bits(w);
  return 0;
}

// Commits what is left but does not align, so a pending partial byte is lost unless the caller
// aligned first. The stream is detached, not freed.
void stream_close_writer(BitWriter* w) {
  if (w->stream) {
    if (!w->error && w->used > 0 &&
        w->stream->commit(w->stream, static_cast<uint32_t>(w->used)) != w->used)
      w->error = 1;
    w->used = 0;
    w->close_hook(w->stream);
    w->stream = nullptr;
  }
  w->data = nullptr;
}

// Without a stream there is nowhere to continue, so filling the buffer is a failure. The byte that
// reaches capacity already triggers it, so the buffer must be at least one byte larger than its
// content.
void plain_next_chunk(BitWriter* w) {
  w->error = 1;
  w->used = 0;
}

void plain_close_writer(BitWriter* w) {
  w->data = nullptr;
  w->used = 0;
}

void clear_writer(BitWriter* w, bufstream* stream) {
  w->data = nullptr;
  w->used = 0;
  w->accumulator = 0;
  w->bit_count = 0;
  w->error = 0;
  w->free_bits = 8;
  w->stream = stream;
  w->close_hook = empty_close_hook;
  w->capacity = stream ? stream->chunk_size(stream) : 0;
  // A chunk size of zero or less cannot hold a single byte.
  if (stream && w->capacity <= 0) w->error = 1;
}

}  // namespace

// Sizes match the packed header records; codes without a record give 0.
int32_t start_code_info_size(uint32_t code) {
  switch (code) {
    case PICTURE_START_CODE:
    case SEQUENCE_HEADER_CODE:
      return 24;
    case GROUP_START_CODE:
      return 148;
    case USER_DATA_START_CODE:
      return 3;
    default:
      return 0;
  }
}

int32_t init_bit_writer(BitWriter* w, bufstream* stream) {
  clear_writer(w, stream);
  w->put_start_code = stream_put_start_code;
  w->end_unit = stream_end_unit;
  w->close_writer = stream_close_writer;
  w->next_chunk = stream_next_chunk;
  return 0;
}

int32_t init_bit_writer_no_end_notice(BitWriter* w, bufstream* stream) {
  init_bit_writer(w, stream);
  w->end_unit = align_only_end_unit;
  return 0;
}

int32_t init_bit_writer_tagged(BitWriter* w, bufstream* stream) {
  init_bit_writer(w, stream);
  w->put_start_code = tagged_put_start_code;
  w->end_unit = tagged_end_unit;
  return 0;
}

// Clears data and capacity, so the owner must set both after this call.
int32_t init_bit_writer_plain(BitWriter* w) {
  clear_writer(w, nullptr);
  w->put_start_code = plain_put_start_code;
  w->end_unit = align_only_end_unit;
  w->close_writer = plain_close_writer;
  w->next_chunk = plain_next_chunk;
  return 0;
}

// Without a stream the data is released with std::free, so it must come from malloc or be null.
void destroy_bit_writer(BitWriter* w) {
  if (w->stream) {
    w->stream->finish(w->stream, 0);
    w->stream->free_stream(w->stream);
    w->stream = nullptr;
  } else {
    std::free(w->data);
  }
  w->data = nullptr;
  w->used = 0;
}

// Takes n up to 32; zero or less writes nothing. On an aligned writer, value 5 with n = 3 appends
// 101 and leaves free_bits at 5; align_bits then completes the byte as 0xA0.
void put_bits(BitWriter* w, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    w->accumulator = (w->accumulator << 1) | ((value >> i) & 1u);
    if (--w->free_bits == 0) {
      store_byte(w, static_cast<uint8_t>(w->accumulator));
      w->free_bits = 8;
    }
  }
  if (n > 0) w->bit_count += static_cast<uint32_t>(n);
}

void put_bit(BitWriter* w, uint32_t bit) { put_bits(w, bit & 1u, 1); }

void align_bits(BitWriter* w) {
  // Without the test an aligned writer would gain a whole zero byte.
  if (w->free_bits != 8) put_bits(w, 0, w->free_bits);
}

// Keeps the chunk, the stream and the error state; later bytes overwrite those not yet committed.
void reset_bit_writer(BitWriter* w) {
  w->accumulator = 0;
  w->used = 0;
  w->free_bits = 8;
  w->bit_count = 0;
}

namespace {

template <typename CopyFn>
void put_byte_run(BitWriter* w, int32_t n, CopyFn copy) {
  if (w->error || n <= 0) return;
  int32_t done = 0;
  while (done < n) {
    int32_t remaining = n - done;
    // With capacity 100, used 10 and 200 bytes to go, the 10 bytes are handed over first and the
    // run then fills two whole chunks.
    if (w->used + remaining >= w->capacity || !w->data) {
      w->next_chunk(w);
      if (w->error || !w->data) return;
    }
    int32_t room = w->capacity - w->used;
    int32_t len = remaining < room ? remaining : room;
    copy(w->data + w->used, done, len);
    w->used += len;
    w->bit_count += 8u * static_cast<uint32_t>(len);
    done += len;
  }
  // Restores used < capacity, which store_byte relies on because it stores before it checks.
  if (w->used >= w->capacity) w->next_chunk(w);
}

}  // namespace

void put_bytes(BitWriter* w, int32_t n, const uint8_t* source) {
  put_byte_run(w, n, [source](uint8_t* dst, int32_t at, int32_t len) {
    std::memcpy(dst, source + at, len);
  });
}

void fill_bytes(BitWriter* w, int32_t n, uint8_t byte) {
  put_byte_run(w, n, [byte](uint8_t* dst, int32_t, int32_t len) { std::memset(dst, byte, len); });
}

void put_word32(BitWriter* w, uint32_t value) { store_code_bytes(w, value); }

// The size is not tested again after a hand-over, so n must be smaller than the chunk size.
int32_t ensure_room(BitWriter* w, int32_t n) {
  if (w->error) return w->error;
  if (w->data && w->used + n < w->capacity) return 0;
  w->next_chunk(w);
  return w->error;
}

}  // namespace tarnenc
