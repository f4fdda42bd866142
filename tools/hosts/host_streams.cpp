/*
 * Implements the bufstream callbacks twice, each set finding its own state through private_state.
 * The file variant lends out a scratch chunk on reserve and writes it out on commit, and any write
 * failure stays in a flag until the stream is closed. The memory variant appends committed bytes
 * to a vector, allows one outstanding reservation and logs calls with the stream position at which
 * they came. A process-wide observer pointer is consulted when a memory stream opens and again
 * before it is deleted.
 */
#include "host_streams.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarnhost {

namespace {

FileStream* file_of(bufstream* bs) { return static_cast<FileStream*>(bs->private_state); }

// The answer is constant because a commit writes the chunk out at once and leaves nothing in it.
int32_t file_space_left(bufstream* bs) { return file_of(bs)->chunk_bytes; }

uint8_t* file_reserve(bufstream* bs, uint32_t n) {
  FileStream* s = file_of(bs);
  // The chunk grows for a request above the announced size and never shrinks. Growing may move it,
  // so a pointer from an earlier reserve is no longer valid.
  if (n > s->chunk.size()) s->chunk.resize(n);
  return s->chunk.data();
}

int32_t file_write_out(FileStream* s, const void* src, uint32_t n) {
  size_t done = 0;
  if (s->file) {
    done = std::fwrite(src, 1, n, s->file);
  } else {
    const auto* p = static_cast<const uint8_t*>(src);
    while (done < n) {
      // write may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
      // p + 4. A call interrupted by a signal is repeated and does not count as a failure.
      ssize_t r = ::write(s->fd, p + done, n - done);
      if (r < 0 && errno == EINTR) continue;
      // A result of 0 also ends the loop, which could otherwise spin without progress.
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
  }
  // Bytes that did go out are counted even when the rest failed. The failed flag is never cleared
  // by later writes.
  s->written += done;
  if (done != n) s->failed = 1;
  return static_cast<int32_t>(done);
}

int32_t file_commit(bufstream* bs, uint32_t n) {
  FileStream* s = file_of(bs);
  // A larger n would read past the end of the chunk.
  if (n > s->chunk.size()) return 0;
  return file_write_out(s, s->chunk.data(), n);
}

int32_t file_write_bytes(bufstream* bs, const void* src, int32_t n) {
  if (n <= 0) return 0;
  return file_write_out(file_of(bs), src, static_cast<uint32_t>(n));
}

int32_t file_chunk_size(bufstream* bs) { return file_of(bs)->chunk_bytes; }
int32_t file_notify(bufstream* bs, int32_t, uint32_t id, void* info, int32_t size) {
  if (id == NOTIFY_FRAME_STATS && info && size > 0) {
    const auto* b = static_cast<const uint8_t*>(info);
    file_of(bs)->frame_stats.assign(b, b + size);
  }
  return 0;
}
int32_t file_aux_query(bufstream*) { return 0; }
// A FILE* keeps written bytes in its buffer: a full disk may show only here.
void file_finish(bufstream* bs, int32_t) {
  FileStream* s = file_of(bs);
  if (s->file && (std::fflush(s->file) != 0 || std::ferror(s->file))) s->failed = 1;
}
void file_free(bufstream* bs) { delete file_of(bs); }

FileStream* make_file_stream(std::FILE* file, int fd, int32_t chunk_bytes) {
  auto* s = new FileStream();
  std::memset(&s->bs, 0, sizeof s->bs);
  s->bs.space_left = file_space_left;
  s->bs.reserve = file_reserve;
  s->bs.commit = file_commit;
  s->bs.write_bytes = file_write_bytes;
  s->bs.chunk_size = file_chunk_size;
  s->bs.notify = file_notify;
  s->bs.aux_query = file_aux_query;
  s->bs.finish = file_finish;
  s->bs.free_stream = file_free;
  s->bs.stream_state = 1;
  // The record points back at its owner, so a FileStream must not be copied: the copy's callbacks
  // would still work on the original.
  s->bs.private_state = s;
  s->file = file;
  s->fd = fd;
  // At least one byte, so that reserve has a real buffer to return even for a request of 0.
  s->chunk_bytes = chunk_bytes < 1 ? 1 : chunk_bytes;
  s->chunk.resize(static_cast<size_t>(s->chunk_bytes));
  s->written = 0;
  s->failed = 0;
  return s;
}

}  // namespace

FileStream* file_stream_open(std::FILE* file, int32_t chunk_bytes) {
  return make_file_stream(file, -1, chunk_bytes);
}
FileStream* fd_stream_open(int fd, int32_t chunk_bytes) {
  return make_file_stream(nullptr, fd, chunk_bytes);
}

int32_t file_stream_close(FileStream* s) {
  if (!s) return 0;
  // The flush can still set the failed flag, so it comes before the flag is read, and the flag is
  // read before s is deleted. A stream ends either here or through free_stream, not both, since
  // both delete it.
  file_finish(&s->bs, 0);
  const int32_t failed = s->failed;
  delete s;
  return failed;
}

namespace {

// Atomic because streams may open and close on several threads. The acquire loads pair with the
// exchange that installs an observer, so its function pointers are visible to whoever loads it.
std::atomic<const MemoryStreamObserver*> g_observer{nullptr};

void release_memory_stream(MemoryStream* s) {
  if (!s) return;
  // Both memory_stream_close and free_stream end here, so the observer sees a closing stream
  // whichever way it is freed, while its bytes still exist.
  if (const MemoryStreamObserver* o = g_observer.load(std::memory_order_acquire)) o->closing(s);
  delete s;
}

MemoryStream* mem_of(bufstream* bs) { return static_cast<MemoryStream*>(bs->private_state); }

// The position is the byte count at this moment, so callers must record an event before they
// append anything.
void record(MemoryStream* s, StreamEvent e) {
  if (!s->record_events) return;
  e.position = s->bytes.size();
  s->events.push_back(std::move(e));
}

int32_t mem_space_left(bufstream* bs) {
  MemoryStream* s = mem_of(bs);
  return s->reserved < 0 ? 0 : s->reserved;
}

uint8_t* mem_reserve(bufstream* bs, uint32_t n) {
  MemoryStream* s = mem_of(bs);
  StreamEvent e{};
  e.kind = StreamEvent::Reserve;
  e.n = n;
  // Logged before the failure test, so refused requests appear among the events too. The reserves
  // counter holds successes only: with fail_reserve_after at 2, the first two calls succeed and
  // the third returns null.
  record(s, e);
  if (s->fail_reserve_after >= 0 && s->reserves >= s->fail_reserve_after) return nullptr;
  ++s->reserves;
  // At least one byte is kept, so that a reservation of 0 does not return null, which would look
  // like a failure.
  if (s->poison_reservations)
    s->chunk.assign(n ? n : 1, 0xA5);
  else if (s->chunk.size() < (n ? n : 1))
    s->chunk.resize(n ? n : 1);
  s->reserved = static_cast<int32_t>(n);
  return s->chunk.data();
}

int32_t mem_commit(bufstream* bs, uint32_t n) {
  MemoryStream* s = mem_of(bs);
  StreamEvent e{};
  e.kind = StreamEvent::Commit;
  e.n = n;
  record(s, e);
  // The sign is tested first because -1 cast to unsigned would let any n pass. A refused commit
  // leaves the reservation outstanding.
  if (s->reserved < 0 || n > static_cast<uint32_t>(s->reserved)) return 0;
  // With short_commit set, a commit of 8 appends and answers 7. Zero is left alone, as 0 - 1 would
  // wrap round.
  uint32_t take = s->short_commit && n > 0 ? n - 1 : n;
  s->bytes.insert(s->bytes.end(), s->chunk.begin(), s->chunk.begin() + take);
  s->reserved = -1;
  return static_cast<int32_t>(take);
}

int32_t mem_write_bytes(bufstream* bs, const void* src, int32_t n) {
  if (n <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(src);
  // Direct writes leave no event, but they do move the position of later ones.
  mem_of(bs)->bytes.insert(mem_of(bs)->bytes.end(), p, p + n);
  return n;
}

int32_t mem_chunk_size(bufstream* bs) {
  MemoryStream* s = mem_of(bs);
  StreamEvent e{};
  e.kind = StreamEvent::ChunkSize;
  record(s, e);
  return s->chunk_bytes;
}

int32_t mem_notify(bufstream* bs, int32_t offset, uint32_t id, void* info, int32_t size) {
  MemoryStream* s = mem_of(bs);
  StreamEvent e{};
  e.kind = StreamEvent::Notify;
  e.offset = offset;
  e.id = id;
  e.info_size = size;
  e.info_null = info == nullptr;
  if (info && size > 0) {
    const auto* p = static_cast<const uint8_t*>(info);
    e.info.assign(p, p + size);
  } else if (info) {
    // memcpy because info need not be aligned for an int32.
    std::memcpy(&e.info_word, info, sizeof e.info_word);
  }
  record(s, e);
  return 0;
}

int32_t mem_aux_query(bufstream*) { return 0; }
void mem_finish(bufstream*, int32_t) {}
void mem_free(bufstream* bs) { release_memory_stream(mem_of(bs)); }

}  // namespace

// The pointers refer into events and become invalid once another event is recorded.
std::vector<const StreamEvent*> MemoryStream::notifications(uint32_t id) const {
  std::vector<const StreamEvent*> out;
  for (const StreamEvent& e : events)
    if (e.kind == StreamEvent::Notify && e.id == id) out.push_back(&e);
  return out;
}

MemoryStream* memory_stream_open(int32_t chunk_bytes) {
  auto* s = new MemoryStream();
  std::memset(&s->bs, 0, sizeof s->bs);
  s->bs.space_left = mem_space_left;
  s->bs.reserve = mem_reserve;
  s->bs.commit = mem_commit;
  s->bs.write_bytes = mem_write_bytes;
  s->bs.chunk_size = mem_chunk_size;
  s->bs.notify = mem_notify;
  s->bs.aux_query = mem_aux_query;
  s->bs.finish = mem_finish;
  s->bs.free_stream = mem_free;
  s->bs.stream_state = 1;
  s->bs.private_state = s;
  s->chunk_bytes = chunk_bytes;
  s->reserved = -1;
  s->fail_reserve_after = -1;
  s->reserves = 0;
  s->short_commit = 0;
  s->record_events = true;
  s->poison_reservations = true;
  if (const MemoryStreamObserver* o = g_observer.load(std::memory_order_acquire)) o->opened(s);
  return s;
}

void memory_stream_close(MemoryStream* s) { release_memory_stream(s); }

const MemoryStreamObserver* set_memory_stream_observer(const MemoryStreamObserver* observer) {
  return g_observer.exchange(observer, std::memory_order_acq_rel);
}

bool write_file(const char* path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a failed write.
  // Buffered bytes may also fail only at this point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace tarnhost
