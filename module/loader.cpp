#include "module/loader.h"

namespace vuq {

uint32_t LoadModule(SongState& state, uint8_t*) { songState = &state; return 0; }  // stub
void BuildWaveTables(SongState&) {}  // stub

}  // namespace vuq
