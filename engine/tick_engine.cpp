#include "engine/tick_engine.h"

#include <algorithm>

#include "engine/effect_table.h"
#include "engine/note_trigger.h"
#include "engine/voice_pool.h"
#include "engine/voice_update.h"
#include "module/row_walker.h"

namespace vuq {
namespace {

// The passes never cover more channels than the state holds, whatever the
// header says; a count of 0 walks the rows and sounds nothing.
uint32_t ChannelCount(const SongState& state) { return std::min<uint32_t>(state.header.channelCount, kMaxChannels); }

void ClearLoopMemories(SongState& state) {
    for (ChannelState& channel : state.channels) {
        channel.loopCount = 0;
        channel.loopRow = 0;
    }
}

// Places the read position on row `row` of the current order's pattern and
// returns the row actually entered: a row at or beyond the pattern's end
// enters row 0, as a break beyond the end does in trackers. An order without
// a pattern record, or a record without rows, leaves nothing to read.
uint32_t LoadPattern(SongState& state, uint32_t row) {
    // Until a start's first row tick, the order may be one the song lacks.
    const PatternRecord* pattern =
        state.order < kMaxOrders ? state.patterns[state.header.orderTable[state.order]] : nullptr;
    if (pattern == nullptr || pattern->rowCount == 0) {
        state.patternRows = 0;
        state.rowPointer = nullptr;
        return 0;
    }
    state.patternRows = pattern->rowCount;
    if (row >= state.patternRows) row = 0;
    const uint8_t* p = pattern->Rows();
    for (uint32_t skipped = 0; skipped != row; ++skipped) p = SkipRow(p);
    state.rowPointer = p;
    return row;
}

void ReadRow(SongState& state, uint32_t channelCount) {
    const uint8_t* p = state.rowPointer;
    RowCell& cell = state.cell;
    for (uint32_t c = 0; c != channelCount; ++c) {
        ChannelState& channel = state.channels[c];
        cell.note = cell.instrument = cell.volumeByte = cell.effect = cell.parameter = 0;
        channel.effect = kNoEffect;

        channel.rowVolumeByte = 0;
        const uint8_t flags = *p;
        if (flags == 0 || (flags & kEntryChannelMask) != c) {
            // The tracker applies a volume-column command to its own row only.
            if (TrackerRules(state)) channel.volumeCommand = 0;
            continue;
        }
        ++p;
        if (flags & kEntryNoteInstrument) {
            cell.note = *p++;
            cell.instrument = *p++;
        }
        if (flags & kEntryVolume) cell.volumeByte = *p++;
        if (flags & kEntryEffect) {
            cell.effect = *p++;
            cell.parameter = *p++;
        }
        cell.delayedTrigger = 0;
        channel.rowVolumeByte = cell.volumeByte;
        state.cellHeld = 0;

        TriggerNote(state, channel);
        // The trigger saw the whole volume byte; the column's handlers see the
        // nibble. A cell held for its note delay sets its volume or panning at
        // the delay's tick; only the slides' parameter is taken now.
        channel.volumeCommand = uint8_t(cell.volumeByte >> 4);
        cell.volumeByte &= 0x0F;
        if (state.cellHeld) {
            channel.volumeColumnParameter = cell.volumeByte;
        } else {
            EffectTable[kVolumeRowBase + channel.volumeCommand](state, channel);
        }
        if (cell.effect < kEffectCount) {
            channel.effect = cell.effect;
            EffectTable[kEffectRowBase + cell.effect](state, channel);
        }
    }
    // Entries that the reader did not take are stepped over too, so that the
    // next row always starts on a row boundary.
    state.rowPointer = SkipRow(p);
}

// Enters the order that a jump asks for (the restart order past the song's
// end) and returns the row actually entered.
uint32_t EnterOrder(SongState& state, uint32_t row) {
    const uint32_t orderCount = std::min<uint32_t>(state.header.orderCount, kMaxOrders);
    uint32_t order = state.jumpOrder;
    if (order >= orderCount) order = state.header.restartOrder;
    if (order >= orderCount) order = 0;
    StoreRelaxed(state.order, order);
    state.jumpOrder = kNoJump;
    return LoadPattern(state, row);
}

// Makes `row` the current row and reads it, when the pattern has rows.
void EnterRow(SongState& state, uint32_t row, uint32_t channelCount) {
    StoreRelaxed(state.row, row);
    if (state.rowPointer != nullptr) ReadRow(state, channelCount);
}

// A row boundary that is not eaten by a pattern delay: move the position on
// and read the row it lands on. Leaving the pattern (a jump, a break, or its
// end) enters the next order. Under the tracker's rules a pattern loop's jump
// within the pattern comes first and keeps the break row; the next order is
// entered at the break row, which then returns to 0, and the loop memories
// last the whole song.
void AdvanceRow(SongState& state, uint32_t channelCount) {
    state.rowTick = 1;
    const bool tracker = TrackerRules(state);
    uint32_t row = state.row + 1;
    if (tracker && state.loopJump) {
        state.loopJump = 0;
        row = state.breakRow;
        if (state.jumpOrder == kNoJump) return EnterRow(state, LoadPattern(state, row), channelCount);
    }
    if (state.jumpOrder == kNoJump) {
        if (row < state.patternRows) return EnterRow(state, row, channelCount);
        state.jumpOrder = state.order + 1;
        state.jumpRow = 0;
    }

    if (tracker) {
        row = EnterOrder(state, state.breakRow);
        state.breakRow = 0;
    } else {
        // The raw target decides: a loop back into the same order keeps the
        // loop memories, while the end of the song always clears them.
        if (state.order != state.jumpOrder) ClearLoopMemories(state);
        row = EnterOrder(state, state.jumpRow);
        state.jumpRow = 0;
    }
    EnterRow(state, row, channelCount);
}

}  // namespace

void ProcessTick(SongState& state) {
    state.rowTick = 0;
    const uint32_t channelCount = ChannelCount(state);
    for (uint32_t c = 0; c != channelCount; ++c) {
        ChannelState& channel = state.channels[c];
        channel.tickVolume = channel.tremorMute ? 0 : channel.volume;
        channel.tickPanning = channel.panning;
        channel.tickPeriod = channel.period;
    }

    state.tick = uint8_t(state.tick + 1);
    if (state.tick == state.speed) {
        state.tick = 0;
        if (state.patternDelay != 0) {
            --state.patternDelay;
        } else {
            AdvanceRow(state, channelCount);
        }
    }

    for (uint32_t c = 0; c != channelCount; ++c) {
        ChannelState& channel = state.channels[c];
        EffectTable[kVolumeTickBase + (channel.volumeCommand & 0x0F)](state, channel);
        if (channel.effect < kEffectCount) EffectTable[kEffectTickBase + channel.effect](state, channel);
        UpdateVoice(state, channel);
    }
    if (ItRules(state)) UpdateBackgroundVoices(state);
}

}  // namespace vuq
