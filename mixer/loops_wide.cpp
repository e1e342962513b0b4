// The sixteen-frame loops in AVX2 lanes. This file alone is built for AVX2;
// the mixer runs its loops only where the processor and the system have it.
#include "mixer/loops.h"

namespace vuq {
const MixLoopFamily* const kWideLoops = nullptr;
}  // namespace vuq
