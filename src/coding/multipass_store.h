// The library's store of multipass statistics files: a bufstream-shaped
// record driven only through notify (file index as the offset argument, the
// MP_* command as the id). Hosts may hand their own object with the same
// command protocol, so the commands are part of the public header.
#pragma once
#include <cstdint>
#include <cstdio>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

constexpr int32_t kMultipassFiles = 8;
constexpr int32_t kMultipassNameMax = 2047;  // characters of the base name

struct MultipassStoreState {
  bufstream* chain;  // further store the unknown commands go to (null in the library's own)
  std::FILE* files[kMultipassFiles];
  char base_name[kMultipassNameMax + 1];
  int32_t delete_flag;
};

struct MultipassStore {
  bufstream bs;
  MultipassStoreState state;
};

// Forms "<base>.md<index>" into out; false when it does not fit.
bool multipass_file_name(char* out, size_t size, const char* base_name, int32_t index);

int32_t multipass_store_notify(bufstream* bs, int32_t index, uint32_t command, void* data,
                               int32_t length);
void multipass_store_finish(bufstream* bs, int32_t abort);
void multipass_store_free(bufstream* bs);

// The library's own multipass statistics store (files named after base_name),
// or NULL when the name is unusable or memory is short.
bufstream* create_multipass_store(const char* base_name);

}  // namespace tarnenc
