/*
 * Works out which instruction sets the encoder may use. detect_cpu_features first asks the profile
 * for an override and reads CPUID only when there is none. The SIMD extensions and the SSE2 query
 * go straight to the processor and ignore the override.
 */
#include "platform/cpu.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cctype>
#include <cstring>

#include "platform/profile.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {
namespace {

struct OverrideToken {
  const char* name;
  uint32_t bits;
};

// "3dnow" and "3dnowext" only grant the MMX class: the 3DNow! kernels are
// chosen from a real detection, never from an override.
constexpr OverrideToken kOverrideTokens[] = {
    {"tsc", CPU_TSC},
    {"mmx", CPU_MMX},
    {"cmov", CPU_CMOV},
    {"3dnow", CPU_MMX},
    {"3dnowext", CPU_MMX},
    {"mmxext", CPU_MMXEXT},
    {"sse", CPU_MMXEXT | CPU_SSE},
    {"sse2", CPU_SSE2},
    {"sse3", CPU_SSE3},
    {"ht", CPU_HT},
    {"k6_mtrr", CPU_K6_MTRR},
    {"p6_mtrr", CPU_MTRR},
};

// Added to every override, so even a list with no known token gives a non-zero word and detection
// stays off.
constexpr uint32_t kDetectionBits = CPU_CPUID | CPU_STD_FEATURES | CPU_EXT_FEATURES;

// Both strings must end together, so "sse" does not match "sse2".
bool equal_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; }

}  // namespace

int32_t read_cpu_feature_override() {
  char text[256];
  read_profile_string("CPUFeatures", "", text, sizeof text);
  // An empty value or exactly "auto" selects detection; unlike the tokens, "auto" is compared with
  // case.
  if (text[0] == '\0' || std::strcmp(text, "auto") == 0) return -1;
  uint32_t flags = 0;
  for (char* p = text; *p != '\0';) {
    while (is_separator(*p)) ++p;
    char* token = p;
    while (*p != '\0' && !is_separator(*p)) ++p;
    // Ends the token in place and steps past its separator, so "SSE2,ht" is read as "SSE2" and
    // then "ht".
    if (*p != '\0') *p++ = '\0';
    // Trailing separators leave an empty token at the end of the text.
    if (*token == '\0') continue;
    for (const OverrideToken& t : kOverrideTokens)
      if (equal_nocase(token, t.name)) flags |= t.bits;
  }
  return static_cast<int32_t>(flags | kDetectionBits);
}

uint32_t detect_cpu_features() {
  int32_t forced = read_cpu_feature_override();
  if (forced != -1) return static_cast<uint32_t>(forced);

  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  char vendor[13];
  // CPUID returns the vendor text in the order EBX, EDX, ECX.
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  vendor[12] = '\0';
  const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0;
  // EAX holds the highest basic leaf; at 0 there is no leaf 1 to read.
  if (eax == 0) return CPU_CPUID;

  __cpuid(1, eax, ebx, ecx, edx);
  uint32_t flags = CPU_CPUID | CPU_STD_FEATURES;
  if (edx & (1u << 4)) flags |= CPU_TSC;
  if (edx & (1u << 23)) flags |= CPU_MMX;
  if (edx & (1u << 15)) flags |= CPU_CMOV;
  if (edx & (1u << 12)) flags |= CPU_MTRR;
  // SSE includes the extended MMX integer instructions, so one bit grants both flags.
  if (edx & (1u << 25)) flags |= CPU_MMXEXT | CPU_SSE;
  if (edx & (1u << 26)) flags |= CPU_SSE2;
  if (ecx & (1u << 0)) flags |= CPU_SSE3;
  if (edx & (1u << 28)) flags |= CPU_HT;

  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  // A smaller answer means the processor has no extended leaves.
  if (eax < 0x80000000u) return flags;
  flags |= CPU_EXT_FEATURES;

  __cpuid(0x80000001u, eax, ebx, ecx, edx);
  if (edx & (1u << 31)) flags |= CPU_3DNOW;
  if (amd) {
    if (edx & (1u << 30)) flags |= CPU_3DNOWEXT;
    // AMD processors can have the MMX extensions without SSE, reported by a bit of their own.
    if ((edx & (1u << 22)) && !(flags & CPU_MMXEXT)) flags |= CPU_MMXEXT;
    uint32_t signature = eax & 0xfffu;  // family, model, stepping
    // For example, 0x58c (family 5, model 8, stepping 12) lies in the range and 0x580 does not.
    if (signature >= 0x588u && signature <= 0x5ffu) flags |= CPU_K6_MTRR;
  }
  return flags;
}

uint32_t detect_simd_extensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  uint32_t found = 0;
  if (ecx & (1u << 9)) found |= SIMD_SSSE3;
  if (ecx & (1u << 19)) found |= SIMD_SSE41;
  // AVX registers: the AVX bit, and OSXSAVE with the OS saving XMM and YMM state.
  const bool avx = (ecx & (1u << 28)) && (ecx & (1u << 27));
  if (!avx) return found;
  // XGETBV faults unless OSXSAVE is set, so the test above must come first. Bits 1 and 2 stand for
  // XMM and YMM state and both are needed: 0x7 passes, 0x3 does not.
  uint32_t xcr0_low = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6u) != 0x6u) return found;
  // Leaf 7 is read only if it exists, since a query past the highest leaf can return unrelated
  // data.
  if (__get_cpuid_max(0, nullptr) < 7) return found;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if (ebx & (1u << 5)) found |= SIMD_AVX2;
  return found;
}

bool processor_runs_sse2() {
  static const bool runs = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax == 0) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    return (edx & (1u << 26)) != 0;
  }();
  return runs;
}

uint64_t read_cycle_counter() { return __rdtsc(); }

}  // namespace tarnenc
