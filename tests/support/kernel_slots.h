// The kernel check by slot: every kernel class the installers know that this
// processor runs is installed, and each slot whose member no lower class
// installs is compared with the portable member by the slot's own check, on
// inputs that check builds. A new member of a slot, of any class, is checked
// without a line to add; a new slot fails until its family file gives it a
// check (tests/kernels/check_slots.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "common/kernel_table.h"
#include "common/pred_table.h"
#include "kernels_check.h"

namespace kernels_check {

// A class of kernel members: the CPU feature word and the later instruction
// sets an instance of that class is given. kernel_classes() lists every class
// the installers know, lowest first; the first is the portable set, the
// reference of every slot.
struct KernelClass {
  const char* name;          // also the name of the class's test case
  uint32_t cpu_flags;        // CpuFeatureFlags
  uint32_t simd_extensions;  // SimdExtension bits
};
const std::vector<KernelClass>& kernel_classes();
// True where this processor runs the instructions of the class's members
// (SSE2 for the MMX and 3DNow! classes, whose members are SSE2 code).
bool kernel_class_runs_here(const KernelClass& kernel_class);

// The tables an instance of the class holds.
tarnenc::PixelKernelTable pixel_kernels_of(const KernelClass& kernel_class, int32_t mpeg2_stream);
tarnenc::PredKernelTable pred_kernels_of(const KernelClass& kernel_class);

// A table seen as its slots: every slot is one function pointer.
template <class Table>
constexpr size_t slot_count() {
  return sizeof(Table) / sizeof(void (*)());
}
template <class Table>
const void* slot_word(const Table& table, size_t slot) {
  const void* word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&table) + slot * sizeof word,
              sizeof word);
  return word;
}
template <class Table, class Fn>
size_t slot_of(Fn Table::*member) {
  static const Table probe{};
  return static_cast<size_t>(reinterpret_cast<const unsigned char*>(&(probe.*member)) -
                             reinterpret_cast<const unsigned char*>(&probe)) /
         sizeof(void (*)());
}

// What a family file says about one slot: its name and how to compare the
// member of a tested table with the portable table's on inputs it builds.
template <class Table>
struct SlotCheck {
  const char* name;
  size_t slot;
  std::function<void(const Table& portable, const Table& tested, Random& rng)> run;
};

template <class T>
struct Same {
  using type = T;
};

// The check of a member slot; body(portable member, tested member, rng).
template <class Table, class Fn>
SlotCheck<Table> slot_check(
    const char* name, Fn Table::*member,
    std::function<void(typename Same<Fn>::type portable, Fn tested, Random& rng)> body) {
  return {name, slot_of(member),
          [member, body](const Table& portable, const Table& tested, Random& rng) {
            body(portable.*member, tested.*member, rng);
          }};
}

// Failed assertions of the running test so far.
int failures_so_far();

// Runs the checks of every slot of `tested` whose member differs from the
// portable table's and from each table of `seen` there (the lower classes'),
// each check from its own random source seeded by `seed` and the slot, and
// prints one line per slot to `report` (none when null). A slot with a new
// member and no check fails.
// `seen` then grows by `tested`, so that a second table of the same class
// (the other stream standard) checks only members the first did not hold.
template <class Table>
void check_new_members(const std::vector<SlotCheck<Table>>& checks, const Table& portable,
                       const Table& tested, std::vector<Table>& seen, const char* class_name,
                       uint32_t seed, std::FILE* report = stdout) {
  for (size_t slot = 0; slot < slot_count<Table>(); ++slot) {
    const void* member = slot_word(tested, slot);
    bool known = member == slot_word(portable, slot);
    for (const Table& t : seen) known = known || member == slot_word(t, slot);
    if (known) continue;
    int ran = 0;
    for (const SlotCheck<Table>& check : checks) {
      if (check.slot != slot) continue;
      const int before = failures_so_far();
      Random rng(seed + static_cast<uint32_t>(slot));
      check.run(portable, tested, rng);
      if (report)
        std::fprintf(report, "[ slot     ] %-8s %-26s %s\n", class_name, check.name,
                     failures_so_far() == before ? "ok" : "FAILED");
      ++ran;
    }
    EXPECT_GT(ran, 0) << class_name << ": slot " << slot << " holds a member no check covers";
  }
  seen.push_back(tested);
}

// The distinct members that the classes this processor runs install in a
// slot of the pixel table for one stream standard (mpeg2_stream 0 or 1) or
// both (-1), the portable member first: for behaviours every member shares.
template <class Fn>
std::vector<Fn> members_here(Fn tarnenc::PixelKernelTable::*member, int32_t mpeg2_stream = -1) {
  std::vector<Fn> members;
  for (const KernelClass& k : kernel_classes()) {
    if (!kernel_class_runs_here(k)) continue;
    for (int32_t mpeg2 : {0, 1}) {
      if (mpeg2_stream >= 0 && mpeg2 != mpeg2_stream) continue;
      const Fn f = pixel_kernels_of(k, mpeg2).*member;
      bool known = false;
      for (Fn m : members) known = known || m == f;
      if (!known) members.push_back(f);
    }
  }
  return members;
}

// The same without the portable members: for behaviours of the SIMD members.
template <class Fn>
std::vector<Fn> simd_members_here(Fn tarnenc::PixelKernelTable::*member) {
  const Fn portable[2] = {pixel_kernels_of(kernel_classes()[0], 0).*member,
                          pixel_kernels_of(kernel_classes()[0], 1).*member};
  std::vector<Fn> simd;
  for (Fn f : members_here(member))
    if (f != portable[0] && f != portable[1]) simd.push_back(f);
  return simd;
}

}  // namespace kernels_check
