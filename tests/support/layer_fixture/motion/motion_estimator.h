/*
 * Empty type whose header includes only the common layer's shared one.
 */
#pragma once
#include "common/shared.h"
struct MotionEstimator {};
