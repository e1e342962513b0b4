#include "sequencer/note_trigger.h"

namespace vuq {

void TriggerNote(SongState&, ChannelState&) {}  // stub
int32_t NotePeriod(const SongState&, uint8_t, int16_t) { return 0; }  // stub

}  // namespace vuq
