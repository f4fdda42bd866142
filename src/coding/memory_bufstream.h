// The library's own bufstream over one heap block, optionally draining into a
// fixed destination area; slice workers write their bands through one. Also a
// view that forwards to another stream.
#pragma once

#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// Private state of a MemoryBufstream (the seven words after the record).
struct MemoryBufstreamState {
  uint8_t* dest;
  int32_t dest_capacity;
  int32_t dest_offset;
  uint8_t* chunk;
  int32_t used;
  int32_t chunk_capacity;
  int32_t preferred_chunk;
};

// A printer takes one finished string.
using StreamPrinter = void (*)(const char* text);

bufstream* create_memory_bufstream(uint8_t* destination, int32_t size, StreamPrinter printer);
int32_t init_memory_bufstream(bufstream* bs, uint8_t* destination, int32_t size,
                              StreamPrinter printer);
void close_bufstream(bufstream** bs, int32_t abort);
// Enlarges the block by extra bytes, keeping its contents; returns the new
// block or null (the old block stays valid then).
uint8_t* grow_memory_bufstream(bufstream* bs, int32_t extra);
// The block and its size, for the owner that copies the bytes out.
uint8_t* memory_bufstream_block(bufstream* bs);
int32_t memory_bufstream_capacity(bufstream* bs);

// A view forwarding the data operations to a target stream.
void attach_bufstream_view(bufstream* view, bufstream* target);
int32_t view_chain_hook(void* stream);

}  // namespace tarnenc
