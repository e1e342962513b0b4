#include "engine/tick_engine.h"

#include <algorithm>

#include "engine/effect_handlers.h"
#include "engine/effect_table.h"
#include "engine/note_trigger.h"
#include "engine/voice_pool.h"
#include "engine/voice_update.h"
#include "module/row_walker.h"

namespace vuq {
namespace {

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
    const uint32_t channelBytes = HasWideRows(state.header.moduleFlags, state.header.channelCount) ? 1 : 0;
    for (uint32_t skipped = 0; skipped != row; ++skipped) p = SkipRow(p, channelBytes);
    state.rowPointer = p;
    return row;
}

// Reads the entry's fields that its flags announce into the cell and
// returns the position after them.
const uint8_t* ReadEntry(const uint8_t* p, uint8_t flags, RowCell& cell) {
    if (flags & kEntryNoteInstrument) {
        cell.note = *p++;
        cell.instrument = *p++;
    }
    if (flags & kEntryVolume) cell.volumeByte = *p++;
    if (flags & kEntryEffect) {
        cell.effect = *p++;
        cell.parameter = *p++;
    }
    return p;
}

// An IT cell. Its letter becomes the channel's effect (a filter setting acts
// on its row alone, other codes are none); a note delay holds the note, instrument and volume byte for its
// tick. Otherwise the note trigger sees the whole cell, then the volume
// column and the effect act, the volume column first but after Gxx, the
// order in which IT fills the memories they share.
void ApplyItCell(SongState& state, ChannelState& channel) {
    RowCell& cell = state.cell;
    const bool lettered = cell.effect >= kItFirstEffect && cell.effect <= kItLastEffect;
    const bool filterSetting = cell.effect >= kItCellSetCutoff && cell.effect <= kItCellResetFilters;
    if (!lettered && !filterSetting) cell.effect = cell.parameter = 0;
    if (!HoldItDelayedCell(channel, cell)) TriggerItCell(state, channel);
    const uint8_t letter = uint8_t(cell.effect - kItFirstEffect);
    const bool portaFirst = cell.effect == 'G';
    if (portaFirst) EffectTable[kItEffectRowBase + letter](state, channel);
    RunItColumnRow(state, channel);
    if (filterSetting) EffectTable[kItFilterRowBase + cell.effect - kItCellSetCutoff](state, channel);
    if (!lettered) return;
    channel.effect = letter;
    if (!portaFirst) EffectTable[kItEffectRowBase + letter](state, channel);
}

// IT's rows: a volume-column command lasts its own row only, and so does a
// cell held for a note delay. Wide rows name each entry's channel in the
// byte after its flags.
template <bool kWide>
void ReadItRow(SongState& state, uint32_t channelCount) {
    state.itFineDelay = 0;
    state.itRowDelaySet = 0;
    const uint8_t* p = state.rowPointer;
    for (uint32_t c = 0; c != channelCount; ++c) {
        ChannelState& channel = state.channels[c];
        if (channel.itDelayTick != 0) DropItDelayedCell(state, channel);
        state.cell = RowCell{};
        channel.effect = kNoEffect;
        channel.volumeCommand = kItColumnNone;
        const uint8_t flags = *p;
        if (flags == 0 || (kWide ? p[1] : flags & kEntryChannelMask) != c) continue;
        p = ReadEntry(p + EntryHeadBytes(kWide), flags, state.cell);
        ApplyItCell(state, channel);
    }
    state.rowPointer = SkipRow(p, kWide ? 1 : 0);
}

void ReadRow(SongState& state, uint32_t channelCount) {
    if (ItRules(state))
        return channelCount > kMaxChannels ? ReadItRow<true>(state, channelCount) : ReadItRow<false>(state, channelCount);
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
        p = ReadEntry(p + 1, flags, cell);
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

// The tick of IT's commands on a channel: the volume column's, the
// effect's, then the panbrello's offset, which outlasts its command.
void RunItCommands(SongState& state, ChannelState& channel) {
    EffectTable[kItVolumeTickBase + channel.volumeCommand](state, channel);
    if (channel.effect != kNoEffect) EffectTable[kItEffectTickBase + channel.effect](state, channel);
    if (channel.panbrelloOffset != 0)
        channel.tickPanning = uint8_t(std::clamp(channel.panning + channel.panbrelloOffset, 0, int(kItMaxPanning)));
}

}  // namespace

void ProcessTick(SongState& state) {
    state.rowTick = 0;
    const uint32_t channelCount = PlayedChannels(state);
    for (uint32_t c = 0; c != channelCount; ++c) {
        ChannelState& channel = state.channels[c];
        channel.tickVolume = channel.tremorMute ? 0 : channel.volume;
        channel.tickPanning = channel.panning;
        channel.tickPeriod = channel.period;
    }

    // An IT row lasts the speed and its fine delay (S6x) in each repetition.
    const bool it = ItRules(state);
    const uint32_t rowTicks = it ? std::min<uint32_t>(state.speed + state.itFineDelay, UINT8_MAX) : state.speed;
    bool repetition = false;
    state.tick = uint8_t(state.tick + 1);
    if (state.tick == rowTicks) {
        state.tick = 0;
        if (state.patternDelay != 0) {
            --state.patternDelay;
            repetition = it;
        } else {
            AdvanceRow(state, channelCount);
        }
    }

    if (it) {
        // IT's commands take the first tick of each repetition of a delayed
        // row as a row tick too, though no row is read: fine slides and Vxx
        // act again.
        if (repetition) state.rowTick = 1;
        for (uint32_t c = 0; c != channelCount; ++c) {
            ChannelState& channel = state.channels[c];
            RunItCommands(state, channel);
            UpdateVoice(state, channel);
        }
        if (repetition) state.rowTick = 0;
        UpdateBackgroundVoices(state);
        return;
    }
    for (uint32_t c = 0; c != channelCount; ++c) {
        ChannelState& channel = state.channels[c];
        EffectTable[kVolumeTickBase + (channel.volumeCommand & 0x0F)](state, channel);
        if (channel.effect < kEffectCount) EffectTable[kEffectTickBase + channel.effect](state, channel);
        UpdateVoice(state, channel);
    }
}

}  // namespace vuq
