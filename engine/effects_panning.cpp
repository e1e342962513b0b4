// Panning commands: 0 is full left, 255 full right.
#include "engine/effect_handlers.h"

namespace vuq {

void SetPanningRow(SongState& state, ChannelState& channel) { SetPanning(channel, state.cell.parameter); }

// Repeats the nibble in both halves: 0x08 gives 0x88, 0x0F gives 0xFF.
void SetPanningNibbleRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    SetPanning(channel, uint8_t((parameter << 4) | parameter));
}

void PanningSlideRow(SongState& state, ChannelState& channel) {
    Remember(channel.panningSlideMemory, state.cell.parameter);
}

// The leftward high nibble wins when both are set. IT's P slides on 0..64
// in the layout of D, its high nibble leftwards.
void PanningSlideTick(SongState& state, ChannelState& channel) {
    if (ItRules(state)) {
        const int step = ItSlideStep(channel.panningSlideMemory, state.rowTick);
        if (step != 0) SetPanning(channel, uint8_t(std::clamp(channel.panning - step, 0, int(kItMaxPanning))));
        return;
    }
    if (!state.rowTick) {
        const uint8_t memory = channel.panningSlideMemory;
        const uint8_t left = memory >> 4;
        channel.panning = left != 0 ? ClampPanning(channel.panning - left) : ClampPanning(channel.panning + memory);
    }
    channel.tickPanning = channel.panning;
}

}  // namespace vuq
