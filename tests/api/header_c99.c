/* The public header must compile alone as C99, warnings as errors. */
#include <tarnenc/tarnenc.h>

int tarnenc_header_c99_probe(void);
int tarnenc_header_c99_probe(void) {
  mpeg_v_settings s;
  s.video_type = VIDEO_TYPE_DVD;
  return (int)sizeof s + s.video_type + (int)sizeof(bufstream);
}
