/* A stand-in settings dialog for the tests: records how it was called and
 * what the exchange block held, edits the record, and answers the result the
 * environment variable KQTARN_TEST_RESULT names (0 when unset). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#define KQTARN_EXPORT __declspec(dllexport)
#else
#define KQTARN_EXPORT __attribute__((visibility("default")))
#endif

KQTARN_EXPORT int32_t kqtarn_calls = 0;
KQTARN_EXPORT int32_t kqtarn_args[4];
KQTARN_EXPORT int32_t kqtarn_block_ok = 0;

KQTARN_EXPORT int32_t tarnPanel(void* block, int32_t a, int32_t b, int32_t c) {
  unsigned char* p = (unsigned char*)block;
  int32_t marker;
  int ok = 1, i;
  ++kqtarn_calls;
  kqtarn_args[0] = a;
  kqtarn_args[1] = b;
  kqtarn_args[2] = c;
  for (i = 877; i < 1025; ++i) ok &= p[i] == 0;
  memcpy(&marker, p + 1025, 4);
  ok &= marker == -1;
  for (i = 1029; i < 1037; ++i) ok &= p[i] == 0;
  kqtarn_block_ok = ok;
  /* edit: video_type (offset 0) and vertical_size (offset 0x369) */
  {
    int32_t v;
    memcpy(&v, p, 4);
    v += 1000;
    memcpy(p, &v, 4);
    v = 1234;
    memcpy(p + 0x369, &v, 4);
  }
  {
    const char* r = getenv("KQTARN_TEST_RESULT");
    return r != NULL ? atoi(r) : 0;
  }
}
