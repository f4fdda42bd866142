/* Encodes two grey frames into memory with the installed library: exit 0 when
 * the stream starts with a sequence header. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tarnenc/tarnenc.h>

/* Staging block shared by reserve and commit: the encoder fills it after a reserve, and commit
   appends it to stream. Only one reservation can be pending, since reserve returns this same
   address each time. */
static unsigned char chunk[4096];
static unsigned char stream[1 << 20];
static size_t stream_size;

static uint8_t* reserve(bufstream* bs, uint32_t n) {
  (void)bs;
  return n <= sizeof chunk ? chunk : NULL;
}
static int32_t commit(bufstream* bs, uint32_t n) {
  (void)bs;
  /* A commit that would pass the 1 MiB store copies nothing and answers 0, so stream_size stays
     within the array. */
  if (stream_size + n > sizeof stream) return 0;
  memcpy(stream + stream_size, chunk, n);
  stream_size += n;
  return (int32_t)n;
}
static int32_t chunk_size(bufstream* bs) {
  (void)bs;
  return (int32_t)sizeof chunk;
}
static int32_t notify(bufstream* bs, int32_t offset, uint32_t id, void* info, int32_t size) {
  (void)bs, (void)offset, (void)id, (void)info, (void)size;
  return 0;
}

int main(void) {
  bufstream out;
  mpeg_v_settings s;
  EncoderContext* enc;
  unsigned char* frame = malloc(352 * 288 * 3 / 2);
  int i, result = 0;
  memset(&out, 0, sizeof out);
  out.reserve = reserve;
  out.commit = commit;
  out.chunk_size = chunk_size;
  out.notify = notify;
  /* 128 in every I420 byte is mid grey luma with neutral chroma. */
  memset(frame, 128, 352 * 288 * 3 / 2);
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.horizontal_size = 352;
  s.vertical_size = 288;
  enc = tarnEncNew(NULL, &s, 0, -1, 0, 0);
  if (enc == NULL) return 1;
  if (tarnEncInit(enc, &out, 0, NULL) != 0) result = 1;
  for (i = 0; i < 2 && result == 0; ++i)
    result =
        tarnEncPutFrame(enc, frame, 352, 352, 288, TARNENC_FOURCC('I', '4', '2', '0'), 0, NULL);
  /* Done runs after a failed init or put too, and must come before the free. */
  if (tarnEncDone(enc, 0) != 0) result = 1;
  tarnEncFree(enc);
  free(frame);
  printf("%lu bytes\n", (unsigned long)stream_size);
  /* A sequence header opens with 00 00 01 B3; the size test ensures stream[3] was written. */
  return result == 0 && stream_size > 4 && stream[3] == 0xB3 ? 0 : 1;
}
