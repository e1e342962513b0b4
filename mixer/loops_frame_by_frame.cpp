// The frame loop alone, in plain integer arithmetic: every build has it.
#include "mixer/loops.h"

namespace vuq {
namespace {

constexpr MixLoopFamily kFrameByFrameTable = MakeLoopFamily<NoBlocks>();

}  // namespace

const MixLoopFamily* const kFrameByFrameLoops = &kFrameByFrameTable;

}  // namespace vuq
