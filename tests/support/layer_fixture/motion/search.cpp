#include "motion/motion_estimator.h"
