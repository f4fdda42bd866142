#include "common/shared.h"
#include "motion/motion_estimation.h"
