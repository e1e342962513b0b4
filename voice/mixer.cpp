#include "voice/mixer.h"

namespace vuq {

void RenderFrames(SongState&, uint32_t, MixFrame*) {}  // stub
MixFrame* MixChannels(SongState&, uint32_t frameCount, MixFrame* destination) { return destination + frameCount; }  // stub

}  // namespace vuq
