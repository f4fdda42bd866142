#include "coding/multipass_store.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace tarnenc {

namespace {

MultipassStoreState* state_of(bufstream* bs) {
  return static_cast<MultipassStoreState*>(bs->private_state);
}

// The files live in the current directory: a base name that names another
// directory (contains a path separator) is refused.
bool usable_base_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  const size_t n = strnlen(name, kMultipassNameMax + 1);
  if (n > kMultipassNameMax) return false;
  return std::memchr(name, '/', n) == nullptr;
}

std::FILE* open_file(const MultipassStoreState* st, int32_t index, const char* mode) {
  char name[kMultipassNameMax + 16];
  if (!multipass_file_name(name, sizeof name, st->base_name, index)) return nullptr;
  return std::fopen(name, mode);
}

int32_t delete_file(MultipassStoreState* st, int32_t index) {
  if (st->files[index] != nullptr) return -1;
  char name[kMultipassNameMax + 16];
  if (multipass_file_name(name, sizeof name, st->base_name, index)) std::remove(name);
  st->delete_flag = 1;
  return 0;
}

int32_t file_size(std::FILE* f, void* data) {
  if (f == nullptr || data == nullptr) return -1;
  const long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (std::fseek(f, at, SEEK_SET) != 0 || end < 0 || end > INT32_MAX) return -1;
  const int32_t size = int32_t(end);
  std::memcpy(data, &size, sizeof size);
  return 0;
}

// Closes the open files and removes all eight when deletion was asked for.
void close_all(MultipassStoreState* st) {
  for (int32_t i = 0; i < kMultipassFiles; ++i) {
    if (st->files[i] != nullptr) {
      std::fclose(st->files[i]);
      st->files[i] = nullptr;
    }
    if (st->delete_flag) delete_file(st, i);
  }
}

}  // namespace

bool multipass_file_name(char* out, size_t size, const char* base_name, int32_t index) {
  const int n = std::snprintf(out, size, "%s.md%d", base_name, int(index));
  return n > 0 && size_t(n) < size;
}

int32_t multipass_store_notify(bufstream* bs, int32_t index, uint32_t command, void* data,
                               int32_t length) {
  MultipassStoreState* st = state_of(bs);
  if (index < 0 || index >= kMultipassFiles) return -1;
  std::FILE*& f = st->files[index];
  switch (command) {
    case MP_OPEN_WRITE:
      if (f != nullptr) return -1;
      f = open_file(st, index, "wb");
      return f ? 0 : -1;
    case MP_OPEN_READ:
      if (f != nullptr) return -1;
      f = open_file(st, index, "rb");
      return f ? 0 : -1;
    case MP_CLOSE:
      if (f != nullptr) {
        std::fclose(f);
        f = nullptr;
      }
      return 0;
    case MP_WRITE:
      if (f == nullptr || length < 0 || (length > 0 && data == nullptr)) return -1;
      return std::fwrite(data, 1, size_t(length), f) == size_t(length) ? 0 : -1;
    case MP_READ:
      if (f == nullptr || length < 0 || (length > 0 && data == nullptr)) return -1;
      return std::fread(data, 1, size_t(length), f) == size_t(length) ? 0 : -1;
    case MP_REWIND:
      if (f == nullptr) return -1;
      return std::fseek(f, 0, SEEK_SET) == 0 ? 0 : -1;
    case MP_DELETE:
      return delete_file(st, index);
    case MP_DELETE_ON_DONE:
      st->delete_flag = 1;
      return 0;
    case MP_SIZE:
      return file_size(f, data);
    default:
      if (st->chain != nullptr && st->chain->notify != nullptr)
        return st->chain->notify(st->chain, index, command, data, length);
      return -1;
  }
}

void multipass_store_finish(bufstream* bs, int32_t abort) {
  MultipassStoreState* st = state_of(bs);
  close_all(st);
  if (st->chain != nullptr && st->chain->finish != nullptr) st->chain->finish(st->chain, abort);
}

void multipass_store_free(bufstream* bs) {
  MultipassStoreState* st = state_of(bs);
  close_all(st);
  if (st->chain != nullptr && st->chain->free_stream != nullptr) st->chain->free_stream(st->chain);
  std::free(reinterpret_cast<MultipassStore*>(bs));
}

bufstream* create_multipass_store(const char* base_name) {
  if (!usable_base_name(base_name)) return nullptr;
  auto* store = static_cast<MultipassStore*>(std::calloc(1, sizeof(MultipassStore)));
  if (store == nullptr) return nullptr;
  store->bs.notify = multipass_store_notify;
  store->bs.finish = multipass_store_finish;
  store->bs.free_stream = multipass_store_free;
  store->bs.private_state = &store->state;
  std::memcpy(store->state.base_name, base_name, std::strlen(base_name) + 1);
  return &store->bs;
}

}  // namespace tarnenc
