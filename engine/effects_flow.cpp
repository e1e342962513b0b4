// Song flow commands. They all act on the row tick; a jump takes effect at the
// next row boundary that reads a row, after any pattern delay of this row.
// Several jumps of one row meet in jumpOrder and jumpRow in channel order.
#include "engine/effect_handlers.h"

namespace vuq {

constexpr uint8_t kFirstTempo = 0x20;  // parameters from here on set the tempo, below it the speed
constexpr uint32_t kTrackerLastBreakRow = 63;

namespace {

// The tracker counts the repetitions down from the parameter and jumps by
// the song-wide break row; once done, the start row stays where it was, so a
// later loop end without a new start repeats from it again.
void TrackerPatternLoop(SongState& state, ChannelState& channel, uint8_t parameter) {
    if (channel.loopCount == 0) {
        channel.loopCount = parameter;
    } else if (--channel.loopCount == 0) {
        return;
    }
    state.breakRow = channel.loopRow;
    state.loopJump = 1;
}

}  // namespace

void SetSpeedTempoRow(SongState& state, ChannelState&) {
    const uint8_t parameter = state.cell.parameter;
    if (parameter >= kFirstTempo) {
        state.tempo = parameter;
    } else if (parameter != 0) {
        state.speed = parameter;
    }
}

// IT keeps a break row given before the jump in the same row.
void PositionJumpRow(SongState& state, ChannelState&) {
    state.jumpOrder = state.cell.parameter;
    if (!ItRules(state)) state.jumpRow = 0;
    if (TrackerRules(state)) state.breakRow = 0;
}

// A break after a jump of a lower channel keeps that jump's order. The
// parameter is two decimal digits; nibbles above 9 are taken as they come.
// The tracker's rules keep the row in the song-wide break row and take a row
// beyond 63 as row 0. IT's parameter is the row itself.
void PatternBreakRow(SongState& state, ChannelState&) {
    const uint8_t parameter = state.cell.parameter;
    if (state.jumpOrder == kNoJump) state.jumpOrder = state.order + 1;
    const uint32_t row = ItRules(state) ? parameter : 10u * (parameter >> 4) + (parameter & 0x0F);
    if (TrackerRules(state)) {
        state.breakRow = row > kTrackerLastBreakRow ? 0 : row;
    } else {
        state.jumpRow = row;
    }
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
    if (TrackerRules(state)) return TrackerPatternLoop(state, channel, parameter);
    channel.loopCount = uint8_t(channel.loopCount + 1);
    if (channel.loopCount > parameter) {
        channel.loopCount = 0;
        channel.loopRow = uint8_t(state.row + 1);
    } else {
        state.jumpOrder = state.order;
        state.jumpRow = channel.loopRow;
    }
}

// IT takes the first row delay of a row, SE0 included.
void PatternDelayRow(SongState& state, ChannelState&) {
    if (ItRules(state)) {
        if (state.itRowDelaySet) return;
        state.itRowDelaySet = 1;
    }
    state.patternDelay = state.cell.parameter;
}

// Read by PlayerGetSync on the control thread.
void SetSyncRow(SongState& state, ChannelState&) { StoreRelaxed(state.syncValue, state.cell.parameter); }

}  // namespace vuq
