/* A host as a Windows program written in C would be: it loads tarnenc.dll with
 * LoadLibraryA, finds every export by its ordinal and by its name, checks that
 * the export table holds exactly these (ordinals 15 and 16 unassigned), and
 * codes a few pictures through the functions found by ordinal.
 * Usage: ordinal_host PATH-OF-tarnenc.dll; exit status 0 when all holds. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "tarnenc/tarnenc.h"

/* The expected export table. Every row is looked up by ordinal and by name, and the number of rows
   must equal the number of names in the DLL, so a new export needs a row here. The step from 14 to
   17 is deliberate and checked separately. */
static const struct {
  const char* name;
  WORD ordinal;
} kExports[] = {
    {"tarnEncFree", 1},
    {"tarnEncDefaults", 2},
    {"tarnEncPerformance", 3},
    {"tarnEncNew", 4},
    {"tarnEncInit", 5},
    {"tarnEncDone", 6},
    {"tarnEncPutFrame", 7},
    {"tarnEncPut", 8},
    {"tarnEncGetMaxBitrate", 9},
    {"tarnEncCheckSettings", 10},
    {"tarnEncGetLastErrString", 11},
    {"tarnEncPutFrameV", 12},
    {"tarnEncCheckFirst", 13},
    {"tarnEncCheckNext", 14},
    {"tarnEncChkSettings", 17},
    {"tarnEncGetAPIExt", 18},
};
#define EXPORT_COUNT (sizeof kExports / sizeof kExports[0])

static int failures = 0;
/* Reports and counts a mismatch, then goes on, so one run lists them all. It does not leave the
   function: code that needs a pointer must test it again. The message must start with a string
   literal, since it is joined to the prefix at compile time. */
#define CHECK(cond, ...)                       \
  do {                                         \
    if (!(cond)) {                             \
      fprintf(stderr, "FAILED: " __VA_ARGS__); \
      fputc('\n', stderr);                     \
      ++failures;                              \
    }                                          \
  } while (0)

/* MAKEINTRESOURCEA puts the number into a pointer with a zero high part, which GetProcAddress
   reads as an ordinal and not as the address of a name. */
static FARPROC by_ordinal(HMODULE lib, WORD n) { return GetProcAddress(lib, MAKEINTRESOURCEA(n)); }

/* The export directory of the loaded image: 16 names, ordinals 1..18. */
static void check_export_table(HMODULE lib) {
  /* A module handle is the address where the image is mapped, and the header offsets are relative
     to it, so adding the base gives usable pointers without any translation to file positions. */
  const BYTE* base = (const BYTE*)lib;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_EXPORT_DIRECTORY* exp = (const IMAGE_EXPORT_DIRECTORY*)(base + dir->VirtualAddress);
  const DWORD* names = (const DWORD*)(base + exp->AddressOfNames);
  const DWORD* functions = (const DWORD*)(base + exp->AddressOfFunctions);
  DWORD i;
  CHECK(nt->FileHeader.Machine == IMAGE_FILE_MACHINE_I386, "not a 32-bit x86 image");
  /* With base 1, ordinal n sits at index n - 1 of the function table; the gap test below relies on
     this. */
  CHECK(exp->Base == 1, "ordinal base %lu", (unsigned long)exp->Base);
  CHECK(exp->NumberOfNames == EXPORT_COUNT, "%lu names exported",
        (unsigned long)exp->NumberOfNames);
  CHECK(exp->NumberOfFunctions == 18, "%lu ordinals", (unsigned long)exp->NumberOfFunctions);
  /* The reverse of the lookup in main: that one finds missing exports, this one finds names that
     the table does not list. */
  for (i = 0; i < exp->NumberOfNames; ++i) {
    const char* name = (const char*)(base + names[i]);
    size_t k;
    int known = 0;
    for (k = 0; k < EXPORT_COUNT; ++k) known |= strcmp(name, kExports[k].name) == 0;
    CHECK(known, "unexpected export %s", name);
  }
  /* Indexes 14 and 15 are ordinals 15 and 16, and a zero address marks an unassigned one. The
     guard keeps a shorter table from being read past its end. */
  if (exp->NumberOfFunctions >= 16) {
    CHECK(functions[14] == 0, "ordinal 15 is assigned");
    CHECK(functions[15] == 0, "ordinal 16 is assigned");
  }
}

/* A bufstream that counts the bytes committed and keeps the first ones. */
typedef struct {
  /* Must stay the first member: the callbacks get a bufstream pointer and cast it back to the
     whole CountingStream. */
  bufstream bs;
  uint8_t chunk[4096];
  uint32_t total;
  uint8_t head[4];
} CountingStream;

static uint8_t* cs_reserve(bufstream* bs, uint32_t n) {
  return n <= sizeof((CountingStream*)bs)->chunk ? ((CountingStream*)bs)->chunk : NULL;
}
static int32_t cs_commit(bufstream* bs, uint32_t n) {
  CountingStream* s = (CountingStream*)bs;
  uint32_t i;
  /* Fills head across commits of any size. With 3 bytes already counted and a commit of 5, only
     the first new byte is kept, as head[3]. */
  for (i = 0; i < n && s->total + i < 4; ++i) s->head[s->total + i] = s->chunk[i];
  s->total += n;
  return (int32_t)n;
}
static int32_t cs_chunk_size(bufstream* bs) { return (int32_t)sizeof((CountingStream*)bs)->chunk; }
static int32_t cs_notify(bufstream* bs, int32_t offset, uint32_t id, void* info, int32_t size) {
  (void)bs, (void)offset, (void)id, (void)info, (void)size;
  return 0;
}

/* GetProcAddress returns an untyped function, so the compiler cannot compare these types with the
   DLL. Each must match its prototype in tarnenc.h, calling convention included, and change
   together with it. */
typedef const char* (*DefaultsFn)(mpeg_v_settings*, int32_t, int32_t);
typedef EncoderContext* (*NewFn)(GetRcCallback, mpeg_v_settings*, int32_t, int32_t, int32_t,
                                 int32_t);
typedef int32_t (*InitFn)(EncoderContext*, bufstream*, uint32_t, void**);
typedef int32_t (*PutFn)(EncoderContext*, const void*);
typedef int32_t (*DoneFn)(EncoderContext*, int32_t);
typedef void (*FreeFn)(EncoderContext*);
typedef int32_t (*CheckFn)(const mpeg_v_settings*);
typedef int32_t (*CheckNextFn)(void);
typedef const char* (*LastErrFn)(void);
typedef TarnApiExtFn (*ApiExtFn)(int32_t);

/* Codes five pictures of 64x48 MPEG-1 through the ordinals. */
static void code_through_ordinals(HMODULE lib) {
  /* The step through void* avoids the compiler's warning about casting between unrelated function
     types. */
  DefaultsFn defaults = (DefaultsFn)(void*)by_ordinal(lib, 2);
  NewFn create = (NewFn)(void*)by_ordinal(lib, 4);
  InitFn init = (InitFn)(void*)by_ordinal(lib, 5);
  DoneFn done = (DoneFn)(void*)by_ordinal(lib, 6);
  PutFn put = (PutFn)(void*)by_ordinal(lib, 8);
  FreeFn release = (FreeFn)(void*)by_ordinal(lib, 1);
  CheckFn check = (CheckFn)(void*)by_ordinal(lib, 10);
  CheckNextFn check_next = (CheckNextFn)(void*)by_ordinal(lib, 14);
  LastErrFn last_error = (LastErrFn)(void*)by_ordinal(lib, 11);
  ApiExtFn api_ext = (ApiExtFn)(void*)by_ordinal(lib, 18);
  /* Static storage starts out zeroed, so the byte count begins at 0 and bufstream members not set
     below are null. */
  static mpeg_v_settings s;
  static CountingStream out;
  static uint8_t frame[64 * 48 * 4];
  EncoderContext* enc;
  const char* name;
  int i;
  int32_t value = 0;
  /* Leaves without a message because main has already counted each missing ordinal as a failure. */
  if (!defaults || !create || !init || !done || !put || !release || !check || !check_next ||
      !last_error || !api_ext)
    return;
  name = defaults(&s, TARNENC_PRESET_MPEG1, 1);
  CHECK(name != NULL && name[0] != '\0', "tarnEncDefaults gave no name");
  CHECK(check_next() == 0, "tarnEncCheckNext");
  /* After a check without complaint the string must be empty, yet not null. */
  CHECK(last_error() != NULL && last_error()[0] == '\0', "tarnEncGetLastErrString");
  CHECK(api_ext(1) != NULL && api_ext(1)(3, &value) == 0 && value == 1, "tarnEncGetAPIExt");
  CHECK(api_ext(2) == NULL, "tarnEncGetAPIExt(2)");
  s.horizontal_size = 64;
  s.vertical_size = 48;
  /* Any answer below the generic base passes, not only zero. */
  CHECK(check(&s) < TARNENC_SETTINGS_GENERIC_BASE, "settings refused: %ld", (long)check(&s));
  enc = create(NULL, &s, 0, -1, 0, 0);
  CHECK(enc != NULL, "tarnEncNew");
  if (enc == NULL) return;
  out.bs.reserve = cs_reserve;
  out.bs.commit = cs_commit;
  out.bs.chunk_size = cs_chunk_size;
  out.bs.notify = cs_notify;
  CHECK(init(enc, &out.bs, 0, NULL) == 0, "tarnEncInit");
  for (i = 0; i < 5; ++i) {
    /* Each picture gets its own flat value, 16, 56, 96, 136 and 176, so successive pictures
       differ. */
    memset(frame, 16 + 40 * i, sizeof frame);
    CHECK(put(enc, frame) == 0, "tarnEncPut %d", i);
  }
  CHECK(done(enc, 0) == 0, "tarnEncDone");
  release(enc);
  /* Looked at only after done, so whatever that call still writes is included. */
  CHECK(out.total > 100, "only %lu bytes coded", (unsigned long)out.total);
  CHECK(out.head[0] == 0 && out.head[1] == 0 && out.head[2] == 1 && out.head[3] == 0xB3,
        "the stream does not start with a sequence header");
}

int main(int argc, char** argv) {
  char path[MAX_PATH];
  HMODULE lib;
  size_t k;
  /* Exit status 2 stands for wrong usage, 1 for a failed load or check. */
  if (argc != 2) {
    fprintf(stderr, "usage: ordinal_host PATH-OF-tarnenc.dll\n");
    return 2;
  }
  /* The build passes an absolute POSIX path; under wine that is drive Z:. */
  snprintf(path, sizeof path, "%s%s", argv[1][0] == '/' ? "Z:" : "", argv[1]);
  lib = LoadLibraryA(path);
  if (lib == NULL) {
    fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    return 1;
  }
  for (k = 0; k < EXPORT_COUNT; ++k) {
    FARPROC o = by_ordinal(lib, kExports[k].ordinal);
    FARPROC n = GetProcAddress(lib, kExports[k].name);
    CHECK(o != NULL, "ordinal %u missing", kExports[k].ordinal);
    /* Equal addresses tie the ordinal to the name; an ordinal that resolves to another export
       fails here. */
    CHECK(o == n, "ordinal %u is not %s", kExports[k].ordinal, kExports[k].name);
  }
  /* Besides the two gaps, 19 is tried as the first ordinal past the end. */
  CHECK(by_ordinal(lib, 15) == NULL, "ordinal 15 answers");
  CHECK(by_ordinal(lib, 16) == NULL, "ordinal 16 answers");
  CHECK(by_ordinal(lib, 19) == NULL, "ordinal 19 answers");
  check_export_table(lib);
  code_through_ordinals(lib);
  /* The function pointers die with the library, so it is released only after the last call through
     them. */
  FreeLibrary(lib);
  if (failures == 0) printf("all %u exports found by ordinal and name\n", (unsigned)EXPORT_COUNT);
  return failures == 0 ? 0 : 1;
}
