/* The host example of README.md, compiled as C99 with warnings as errors. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <tarnenc/tarnenc.h>

/* A printer gets one line without its line feed. */
static int print_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  return fputc('\n', stderr);
}

/* Printers and allocator are optional: answer NULL and the library uses its own. */
static void* services(const char* name) {
  if (strcmp(name, "err_printf") == 0) return (void*)print_line;
  return NULL;
}

int encode(bufstream* out, const unsigned char* frames, int count) {
  mpeg_v_settings s;
  EncoderContext* enc;
  int i, result = 0;
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1); /* DVD-Video, PAL: 720x576, 25 frame/s */
  tarnEncPerformance(&s, 0, 16);              /* speed/quality level */
  enc = tarnEncNew(services, &s, 0, TARNENC_CPU_DETECT, 0, 0);
  if (enc == NULL) return 2; /* refused record: the message was printed */
  if (tarnEncInit(enc, out, 0, NULL) == 0)
    for (i = 0; i < count && result == 0; ++i) /* 32-bit BGRA rows, 720 * 4 bytes apart */
      result = tarnEncPutFrame(enc, frames + (size_t)i * 720 * 576 * 4, 720 * 4, 720, 576,
                               TARNENC_FOURCC('B', 'G', 'R', 'A'), 0, NULL);
  tarnEncDone(enc, 0); /* also after a failed Init */
  tarnEncFree(enc);
  return result;
}
