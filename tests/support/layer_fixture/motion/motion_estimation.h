#pragma once
#include "motion/motion_estimator.h"
