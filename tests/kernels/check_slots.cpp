// Every kernel class against the portable set, slot by slot: the class's
// tables are installed as an instance would install them, and each slot
// holding a member that no lower class holds is compared with the portable
// member on the inputs its family file builds, inside guard zones. The seed
// is printed (TARNENC_KERNEL_SEED replays it); a class this processor does not
// run is skipped.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "kernels/dct.h"
#include "kernels/pixel.h"
#include "kernels/prediction/pred_kernels.h"
#include "slot_checks.h"

using namespace tarnenc;
using namespace kernels_check;

namespace {

std::vector<PixelSlotCheck> all_pixel_slot_checks() {
  std::vector<PixelSlotCheck> checks = pixel_slot_checks();
  for (auto family : {dct_slot_checks, quant_slot_checks})
    for (PixelSlotCheck& c : family()) checks.push_back(c);
  return checks;
}

class KernelSlots : public ::testing::TestWithParam<KernelClass> {};

TEST_P(KernelSlots, NewMembersMatchThePortableMembers) {
  const KernelClass& tested = GetParam();
  if (!kernel_class_runs_here(tested))
    GTEST_SKIP() << "this processor does not run " << tested.name;
  const std::string name = std::string("KernelSlots.") + tested.name;
  const uint32_t seed = test_seed(name.c_str());
  const std::vector<PixelSlotCheck> pixel_checks = all_pixel_slot_checks();
  const std::vector<PredSlotCheck> pred_checks = pred_slot_checks();
  std::vector<PixelKernelTable> seen_pixel;
  std::vector<PredKernelTable> seen_pred;
  for (const KernelClass& lower : kernel_classes()) {
    if (&lower == &kernel_classes()[0]) continue;
    const bool is_tested = std::string(lower.name) == tested.name;
    for (int32_t mpeg2 : {0, 1}) {
      const PixelKernelTable portable = pixel_kernels_of(kernel_classes()[0], mpeg2);
      const PixelKernelTable table = pixel_kernels_of(lower, mpeg2);
      if (is_tested)
        check_new_members(pixel_checks, portable, table, seen_pixel, tested.name, seed);
      else
        seen_pixel.push_back(table);
    }
    const PredKernelTable pred = pred_kernels_of(lower);
    if (is_tested)
      check_new_members(pred_checks, pred_kernels_of(kernel_classes()[0]), pred, seen_pred,
                        tested.name, seed);
    else
      seen_pred.push_back(pred);
    if (is_tested) break;
  }
}

std::vector<KernelClass> simd_classes() {
  return std::vector<KernelClass>(kernel_classes().begin() + 1, kernel_classes().end());
}

INSTANTIATE_TEST_SUITE_P(Classes, KernelSlots, ::testing::ValuesIn(simd_classes()),
                         [](const ::testing::TestParamInfo<KernelClass>& info) {
                           return std::string(info.param.name);
                         });

// Each slot of both tables has a check, on any processor: a slot added to a
// table fails here until its family file checks it.
TEST(KernelSlots, EverySlotHasACheck) {
  auto expect_covered = [](const auto& checks, size_t slots, const char* table) {
    for (size_t slot = 0; slot < slots; ++slot) {
      int n = 0;
      for (const auto& c : checks) n += c.slot == slot;
      EXPECT_GT(n, 0) << table << " slot " << slot << " has no check";
    }
    for (const auto& c : checks) EXPECT_LT(c.slot, slots) << c.name;
  };
  expect_covered(all_pixel_slot_checks(), slot_count<PixelKernelTable>(), "pixel table");
  expect_covered(pred_slot_checks(), slot_count<PredKernelTable>(), "prediction table");
}

}  // namespace

namespace {

// Members that are wrong in the ways a SIMD member goes wrong: one byte
// written past the block, a value off by one in one position, a limit
// ignored, a pixel too many. Each must fail its slot's check.
void store_clipped_one_past(uint8_t* d, int32_t stride, const int16_t* b) {
  store_clipped_8x8_c(d, stride, b);
  d[7 * stride + 8] = d[7 * stride + 7];
}
void fdct_one_off(int16_t* b) {
  const bool negative_corner = b[63] < 0;
  fdct_8x8_c(b);
  if (negative_corner) b[17] = static_cast<int16_t>(b[17] + 1);
}
int32_t sad_without_early_exit(const uint8_t* candidate, const SadArgs* args) {
  SadArgs open = *args;
  open.limit = 65535;
  return sad_16x16_c(candidate, &open);
}
void pred_copy_nine(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  pred_copy_c(s, d, 9, rows, ss, ds);
}

TEST(KernelSlots, ChecksCatchWrongMembers) {
  struct Case {
    const char* what;
    void (*spoil)(PixelKernelTable*, PredKernelTable*);
  } cases[] = {
      {"a write past the block",
       [](PixelKernelTable* t, PredKernelTable*) {
         t->store_clipped_8x8 = store_clipped_one_past;
       }},
      {"one coefficient off by one",
       [](PixelKernelTable* t, PredKernelTable*) { t->fdct_8x8 = fdct_one_off; }},
      {"an ignored limit",
       [](PixelKernelTable* t, PredKernelTable*) { t->sad_16x16 = sad_without_early_exit; }},
      {"a ninth pixel",
       [](PixelKernelTable*, PredKernelTable* p) { p->entry[0] = pred_copy_nine; }},
  };
  const PixelKernelTable portable = pixel_kernels_of(kernel_classes()[0], 1);
  const PredKernelTable portable_pred = pred_kernels_of(kernel_classes()[0]);
  for (const Case& c : cases) {
    PixelKernelTable spoiled = portable;
    PredKernelTable spoiled_pred = portable_pred;
    c.spoil(&spoiled, &spoiled_pred);
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter catcher(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      std::vector<PixelKernelTable> seen;
      std::vector<PredKernelTable> seen_pred;
      check_new_members(all_pixel_slot_checks(), portable, spoiled, seen, "spoiled", 1, nullptr);
      check_new_members(pred_slot_checks(), portable_pred, spoiled_pred, seen_pred, "spoiled", 1,
                        nullptr);
    }
    EXPECT_GT(failures.size(), 0) << c.what << " passed the checks";
  }
}

}  // namespace
