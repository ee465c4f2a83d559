// igfilter's choice of vector code: the AVX2 loops where the processor has them, else the
// baseline ones. Tests turn AVX2 off to run the baseline loops on any machine.
#pragma once

void filter_allow_avx2(bool allow);
