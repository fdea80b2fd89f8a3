#include "sim/Adapter.h"

AdapterFaults AdapterFaultsOf(const SimOptions& options) {
  return AdapterFaults{
      .silent = options.silent, .garbage = options.garbage, .hostile = options.hostile, .seed = options.seed};
}
