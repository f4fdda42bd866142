// Until the public header carries the host stream record, this stands in for it.
#pragma once
#if __has_include("tarnenc/tarnenc.h")
#include "tarnenc/tarnenc.h"
#else
#include <stdint.h>
typedef struct bufstream bufstream;
// Operations receive the stream itself as first argument, so an implementation can find its own
// data through private_state; chain_hook takes chain_object instead.
struct bufstream {
  int32_t (*space_left)(bufstream* bs);
  uint8_t* (*reserve)(bufstream* bs, uint32_t n);
  int32_t (*commit)(bufstream* bs, uint32_t n);
  // ChunkBitReader calls this slot in the opposite direction: the callee fills the block passed as
  // src.
  int32_t (*write_bytes)(bufstream* bs, const void* src, int32_t n);
  int32_t (*chunk_size)(bufstream* bs);
  int32_t (*notify)(bufstream* bs, int32_t offset, uint32_t id, void* info, int32_t info_size);
  int32_t (*aux_query)(bufstream* bs);
  void (*finish)(bufstream* bs, int32_t abort);
  void (*free_stream)(bufstream* bs);
  void* chain_object;
  int32_t (*chain_hook)(void* chain_object);
  int32_t stream_state;
  int32_t (*aux_hook)(bufstream* bs);
  void* private_state;
};
#endif
