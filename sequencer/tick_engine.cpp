#include "sequencer/tick_engine.h"

namespace vuq {

void ProcessTick(SongState&) {}  // stub

}  // namespace vuq
