// Reference host output streams over the public bufstream record: one writing
// to a FILE* or a file descriptor, one collecting the stream in memory and
// recording every call the encoder makes on it. Hosts and tests use them as
// they are; they need nothing but the public header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tarnenc/tarnenc.h"

namespace tarnhost {

// A stream writing each committed chunk to a FILE* (or a descriptor). Called
// only from the thread that codes pictures.
struct FileStream {
  bufstream bs;     // hand &bs to the encoder
  std::FILE* file;  // null when writing to fd
  int fd;
  std::vector<uint8_t> chunk;
  int32_t chunk_bytes;
  uint64_t written;                  // bytes handed to the file so far
  int32_t failed;                    // 1 after a short write or a failed flush
  std::vector<uint8_t> frame_stats;  // the last NOTIFY_FRAME_STATS record, empty before one
};

// chunk_bytes: the chunk size the stream announces (at least 1).
FileStream* file_stream_open(std::FILE* file, int32_t chunk_bytes = 65536);
FileStream* fd_stream_open(int fd, int32_t chunk_bytes = 65536);
// Flushes a FILE* stream and frees s; does not close the file or descriptor.
// Answers 1 when any write or the final flush failed, else 0.
int32_t file_stream_close(FileStream* s);

// One call the encoder made on a MemoryStream.
struct StreamEvent {
  enum Kind { ChunkSize, Reserve, Commit, Notify } kind;
  uint32_t n;                 // reserve/commit size
  int32_t offset;             // notify offset
  uint32_t id;                // notify id
  int32_t info_size;          // notify info size
  bool info_null;             // notify info pointer was null
  std::vector<uint8_t> info;  // copy of info_size bytes
  int32_t info_word;          // for size-0 notifications with info: the int32 it points to
  uint64_t position;          // stream bytes committed before this call
};

// Collects the stream in memory. Tuning knobs let tests make reserve fail or
// commit come up short.
struct MemoryStream {
  bufstream bs;                // hand &bs to the encoder
  std::vector<uint8_t> bytes;  // every committed byte, in order
  std::vector<StreamEvent> events;
  std::vector<uint8_t> chunk;  // the reservation handed out
  int32_t chunk_bytes;
  int32_t reserved;            // size of the outstanding reservation, -1 for none
  int64_t fail_reserve_after;  // reserve returns null once this many reserves succeeded (-1 never)
  int64_t reserves;
  int32_t short_commit;  // commit accepts one byte less when set
  bool record_events;
  // Each reservation is filled with 0xA5 first, so that bytes the writer never
  // stores show up (tests); a host that only collects the bytes turns it off.
  bool poison_reservations;
  std::string observer_name;  // what the observer (if any) named the stream when it opened

  // Notifications with a given id.
  std::vector<const StreamEvent*> notifications(uint32_t id) const;
  // Absolute stream position of a notification (bytes before its chunk + offset).
  static uint64_t absolute(const StreamEvent& e) {
    return e.position + static_cast<uint64_t>(e.offset);
  }
};

MemoryStream* memory_stream_open(int32_t chunk_bytes = 4096);
void memory_stream_close(MemoryStream* s);

// Watches every memory stream of the process: opened runs when
// memory_stream_open has set a stream up, closing just before its bytes are
// freed (by memory_stream_close or by the encoder through free_stream), on
// whatever thread does that. The test suite installs one to keep the streams
// it makes; with none installed a stream costs one pointer load more.
struct MemoryStreamObserver {
  void (*opened)(MemoryStream* s);
  void (*closing)(const MemoryStream* s);
};
// Installs observer (null: none; it must outlive its use) and answers the one
// it replaces.
const MemoryStreamObserver* set_memory_stream_observer(const MemoryStreamObserver* observer);

// Writes the collected bytes to a file; true on success.
bool write_file(const char* path, const std::vector<uint8_t>& bytes);

}  // namespace tarnhost
