// The simulated adapter in-process at the pace of its line (sim/PacedAdapter.h),
// on a clock the test moves.
#include "sim/PacedAdapter.h"

#include <gtest/gtest.h>
