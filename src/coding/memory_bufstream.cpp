/*
 * Implements the bufstream callbacks over a heap chunk, with an optional caller-owned destination
 * behind it. Writers reserve space, fill it and commit; pending bytes move to the destination when
 * the chunk runs out of room, when the total is queried, or at finish. Without a destination the
 * bytes stay in the chunk, which can be grown and read directly. The second half provides views,
 * streams that forward their calls to a target and link themselves into its hook chain.
 */
#include "coding/memory_bufstream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bit_writer.h"

namespace tarnenc {

namespace {

MemoryBufstreamState* state_of(bufstream* bs) {
  return static_cast<MemoryBufstreamState*>(bs->private_state);
}

// Moves the pending bytes into the destination; false when there is none or
// they do not fit.
bool drain_to_destination(MemoryBufstreamState* s) {
  // On failure nothing changes, so the pending bytes stay in the chunk.
  if (!s->dest || s->dest_offset + s->used > s->dest_capacity) return false;
  std::memcpy(s->dest + s->dest_offset, s->chunk, s->used);
  s->dest_offset += s->used;
  s->used = 0;
  return true;
}

int32_t mem_space_left(bufstream* bs) {
  MemoryBufstreamState* s = state_of(bs);
  return s->chunk_capacity - s->used;
}

// Returns room for n bytes without claiming it; only mem_commit advances used. If 900 of 1000
// bytes are pending, a request for 200 drains the 900 and returns the chunk start, while one for
// 1200 returns null.
uint8_t* mem_reserve(bufstream* bs, uint32_t n) {
  MemoryBufstreamState* s = state_of(bs);
  if (static_cast<int64_t>(s->used) + n <= s->chunk_capacity) return s->chunk + s->used;
  if (static_cast<int64_t>(n) > s->chunk_capacity) return nullptr;
  if (s->used == 0) return s->chunk;
  if (!drain_to_destination(s)) return nullptr;
  return s->chunk;
}

int32_t mem_commit(bufstream* bs, uint32_t n) {
  state_of(bs)->used += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

int32_t mem_write_bytes(bufstream* bs, const void* src, int32_t n) {
  uint8_t* p = mem_reserve(bs, static_cast<uint32_t>(n));
  if (!p) {
    // A failed reservation also discards the pending bytes; the caller sees only the 0.
    state_of(bs)->used = 0;
    return 0;
  }
  std::memcpy(p, src, n);
  mem_commit(bs, static_cast<uint32_t>(n));
  return n;
}

int32_t mem_chunk_size(bufstream* bs) { return state_of(bs)->preferred_chunk; }

int32_t mem_notify(bufstream* bs, int32_t, uint32_t id, void* info, int32_t size) {
  if (id != NOTIFY_QUERY_TOTAL || !info || size != 4) return 0;
  MemoryBufstreamState* s = state_of(bs);
  // Pending bytes are drained first so that dest_offset covers everything committed. The result is
  // 0 in every case, so a failed drain shows only in info being left untouched.
  if (s->used > 0 && !drain_to_destination(s)) return 0;
  std::memcpy(info, &s->dest_offset, 4);
  return 0;
}

int32_t mem_aux_query(bufstream*) { return 0; }

void mem_finish(bufstream* bs, int32_t) {
  MemoryBufstreamState* s = state_of(bs);
  if (!s) return;
  // Pending bytes that do not fit, or have no destination, are dropped.
  if (s->used > 0 && s->dest && s->dest_offset + s->used <= s->dest_capacity)
    std::memcpy(s->dest + s->dest_offset, s->chunk, s->used);
  std::free(s->chunk);
  std::free(s);
  // Clearing the pointer lets finish be called again, and lets mem_free_stream run after it
  // without freeing the state twice.
  bs->private_state = nullptr;
}

void mem_free_stream(bufstream* bs) {
  if (bs->private_state) mem_finish(bs, 0);
  // The bufstream itself is freed, so one set up through init_memory_bufstream must come from
  // malloc or calloc if this is to be called.
  std::free(bs);
}

void print_to(StreamPrinter printer, const char* text) {
  if (printer) printer(text);
}

}  // namespace

int32_t init_memory_bufstream(bufstream* bs, uint8_t* destination, int32_t size,
                              StreamPrinter printer) {
  auto* s = static_cast<MemoryBufstreamState*>(std::calloc(1, sizeof(MemoryBufstreamState)));
  if (!s) {
    print_to(printer, "Unable to allocate memory for memory buffstream");
    return -1;
  }
  // A size of zero or less takes the same failure path as a failed allocation. The callbacks are
  // installed only after both allocations succeed, so bs is untouched on failure.
  s->chunk = size > 0 ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))) : nullptr;
  if (!s->chunk) {
    char text[80];
    std::snprintf(text, sizeof text, "Unable to allocate memory for bitstream buffer=%d", size);
    print_to(printer, text);
    std::free(s);
    return -1;
  }
  s->dest = destination;
  s->dest_capacity = size;
  s->dest_offset = 0;
  s->used = 0;
  s->chunk_capacity = size;
  s->preferred_chunk = size;

  bs->space_left = mem_space_left;
  bs->reserve = mem_reserve;
  bs->commit = mem_commit;
  bs->write_bytes = mem_write_bytes;
  bs->chunk_size = mem_chunk_size;
  bs->notify = mem_notify;
  bs->aux_query = mem_aux_query;
  bs->finish = mem_finish;
  bs->free_stream = mem_free_stream;
  bs->chain_object = nullptr;
  bs->chain_hook = nullptr;
  bs->stream_state = 1;
  bs->aux_hook = nullptr;
  bs->private_state = s;
  return 0;
}

bufstream* create_memory_bufstream(uint8_t* destination, int32_t size, StreamPrinter printer) {
  auto* bs = static_cast<bufstream*>(std::calloc(1, sizeof(bufstream)));
  if (!bs) {
    print_to(printer, "Unable to allocate memory for memory buffstream");
    return nullptr;
  }
  if (init_memory_bufstream(bs, destination, size, printer) != 0) {
    std::free(bs);
    return nullptr;
  }
  return bs;
}

void close_bufstream(bufstream** bs, int32_t abort) {
  if (!bs || !*bs) return;
  (*bs)->finish(*bs, abort);
  (*bs)->free_stream(*bs);
  *bs = nullptr;
}

// realloc may move the chunk, so pointers from earlier reserve or block calls must be fetched
// again. On failure the old chunk stays in use. The destination capacity and the preferred chunk
// size do not grow with it.
uint8_t* grow_memory_bufstream(bufstream* bs, int32_t extra) {
  MemoryBufstreamState* s = state_of(bs);
  if (!s || extra <= 0) return nullptr;
  int64_t size = static_cast<int64_t>(s->chunk_capacity) + extra;
  if (size > INT32_MAX) return nullptr;
  auto* grown = static_cast<uint8_t*>(std::realloc(s->chunk, static_cast<size_t>(size)));
  if (!grown) return nullptr;
  s->chunk = grown;
  s->chunk_capacity = static_cast<int32_t>(size);
  return grown;
}

uint8_t* memory_bufstream_block(bufstream* bs) {
  return state_of(bs) ? state_of(bs)->chunk : nullptr;
}

int32_t memory_bufstream_capacity(bufstream* bs) {
  return state_of(bs) ? state_of(bs)->chunk_capacity : 0;
}

namespace {

bufstream* target_of(bufstream* view) { return *static_cast<bufstream**>(view->private_state); }

int32_t view_space_left(bufstream* v) { return target_of(v)->space_left(target_of(v)); }
uint8_t* view_reserve(bufstream* v, uint32_t n) { return target_of(v)->reserve(target_of(v), n); }
int32_t view_commit(bufstream* v, uint32_t n) { return target_of(v)->commit(target_of(v), n); }
int32_t view_write_bytes(bufstream* v, const void* src, int32_t n) {
  return target_of(v)->write_bytes(target_of(v), src, n);
}
int32_t view_chunk_size(bufstream* v) { return target_of(v)->chunk_size(target_of(v)); }
int32_t view_aux_query(bufstream* v) { return target_of(v)->aux_query(target_of(v)); }
int32_t view_aux_hook(bufstream* v) {
  bufstream* t = target_of(v);
  // The hook is optional; init_memory_bufstream leaves it null.
  return t->aux_hook ? t->aux_hook(t) : 0;
}

}  // namespace

// Called with the stream whose hook fired, it passes the call to the next link. After attaching A
// and then B to a target, the call goes from the target to B, then A, then the hook the target had
// before.
int32_t view_chain_hook(void* stream) {
  auto* bs = static_cast<bufstream*>(stream);
  auto* next = static_cast<bufstream*>(bs->chain_object);
  if (next && next->chain_hook) return next->chain_hook(next);
  return 0;
}

// The view's private state must point to one word that receives the target.
void attach_bufstream_view(bufstream* view, bufstream* target) {
  *static_cast<bufstream**>(view->private_state) = target;
  view->space_left = view_space_left;
  view->reserve = view_reserve;
  view->commit = view_commit;
  view->write_bytes = view_write_bytes;
  view->chunk_size = view_chunk_size;
  view->aux_query = view_aux_query;
  view->aux_hook = view_aux_hook;
  // The view must copy the target's old link before the target is pointed at the view; in the
  // other order the view would link to itself and the hook would recurse without end. stream_state
  // is copied once and does not follow later changes.
  view->chain_object = target->chain_object;
  view->chain_hook = target->chain_hook;
  view->stream_state = target->stream_state;
  target->chain_object = view;
  target->chain_hook = view_chain_hook;
}

}  // namespace tarnenc
