// The cases of the front end's entry points on the design (fuzz_front.cpp).
#ifndef VEMO_FUZZ_FRONT_H
#define VEMO_FUZZ_FRONT_H

#include "fuzz_harness.h"

namespace fuzz {

// which: 0 vemo_front_std, 1 vemo_front_cross, 2 vemo_front_irls,
// 3 vemo_front_refine, 4 vemo_front_std_start.
void front_case(input& in, int which);

}  // namespace fuzz

#endif
