#include "voice/voice_update.h"

namespace vuq {

void UpdateVoice(SongState&, ChannelState&) {}  // stub

}  // namespace vuq
