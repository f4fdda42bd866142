// The slot checks of each kernel family file, run by check_slots.cpp for
// every class this processor runs.
#pragma once

#include <vector>

#include "kernel_slots.h"

using PixelSlotCheck = kernels_check::SlotCheck<tarnenc::PixelKernelTable>;
using PredSlotCheck = kernels_check::SlotCheck<tarnenc::PredKernelTable>;

std::vector<PixelSlotCheck> pixel_slot_checks();  // check_pixel.cpp
std::vector<PixelSlotCheck> dct_slot_checks();    // check_dct.cpp
std::vector<PixelSlotCheck> quant_slot_checks();  // check_quant.cpp
std::vector<PredSlotCheck> pred_slot_checks();    // check_pred.cpp
