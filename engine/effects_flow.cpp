// Song flow commands. They all act on the row tick; a jump takes effect at the
// next row boundary that reads a row, after any pattern delay of this row.
// Several jumps of one row meet in jumpOrder and jumpRow in channel order.
#include "engine/effect_handlers.h"

namespace vuq {

constexpr uint8_t kFirstTempo = 0x20;  // parameters from here on set the tempo, below it the speed

void SetSpeedTempoRow(SongState& state, ChannelState&) {
    const uint8_t parameter = state.cell.parameter;
    if (parameter >= kFirstTempo) {
        state.tempo = parameter;
    } else if (parameter != 0) {
        state.speed = parameter;
    }
}

void PositionJumpRow(SongState& state, ChannelState&) {
    state.jumpOrder = state.cell.parameter;
    state.jumpRow = 0;
}

// A break after a jump of a lower channel keeps that jump's order. The
// parameter is two decimal digits; nibbles above 9 are taken as they come.
void PatternBreakRow(SongState& state, ChannelState&) {
    const uint8_t parameter = state.cell.parameter;
    if (state.jumpOrder == kNoJump) state.jumpOrder = state.order + 1;
    state.jumpRow = 10u * (parameter >> 4) + (parameter & 0x0F);
}

// The loop jumps to the current order, which keeps the loop memories; once
// done, the start moves past the end so that a later end with no new start
// repeats only what follows.
void PatternLoopRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (parameter == 0) {
        channel.loopRow = uint8_t(state.row);
        return;
    }
    channel.loopCount = uint8_t(channel.loopCount + 1);
    if (channel.loopCount > parameter) {
        channel.loopCount = 0;
        channel.loopRow = uint8_t(state.row + 1);
    } else {
        state.jumpOrder = state.order;
        state.jumpRow = channel.loopRow;
    }
}

void PatternDelayRow(SongState& state, ChannelState&) { state.patternDelay = state.cell.parameter; }

// Read by PlayerGetSync on the control thread.
void SetSyncRow(SongState& state, ChannelState&) { StoreRelaxed(state.syncValue, state.cell.parameter); }

}  // namespace vuq
