#include "engine/effect_table.h"

#include "engine/effect_handlers.h"

namespace vuq {

void NoAction(SongState&, ChannelState&) {}

namespace {

// A build without IT's rules keeps IT's entries but none of its handlers.
constexpr Handler It(Handler handler) { return VUQ_IT ? handler : NoAction; }

}  // namespace

// to_array takes its size from the entries, so a forgotten or extra entry
// cannot pass for the declared table.
constexpr std::array<Handler, kEffectTableSize> EffectTable = std::to_array<Handler>({
    // Effect row handlers, index = code.
    ArpeggioRow,          // 0x00 0 arpeggio
    PortaUpRow,           // 0x01 1 portamento up
    PortaDownRow,         // 0x02 2 portamento down
    TonePortaRow,         // 0x03 3 tone portamento
    VibratoRow,           // 0x04 4 vibrato
    VolumeSlideRow,       // 0x05 5 tone portamento and volume slide
    VolumeSlideRow,       // 0x06 6 vibrato and volume slide
    TremoloRow,           // 0x07 7 tremolo
    SetPanningRow,        // 0x08 8 set panning
    NoAction,             // 0x09 9 sample offset, applied by the note trigger
    VolumeSlideRow,       // 0x0A A volume slide
    PositionJumpRow,      // 0x0B B position jump
    SetVolumeRow,         // 0x0C C set volume
    PatternBreakRow,      // 0x0D D pattern break
    NoAction,             // 0x0E E
    SetSpeedTempoRow,     // 0x0F F set speed or tempo
    SetGlobalVolumeRow,   // 0x10 G set global volume
    GlobalVolumeSlideRow, // 0x11 H global volume slide
    NoAction,             // 0x12 I
    NoAction,             // 0x13 J
    TickParameterRow,     // 0x14 K key off
    EnvelopePositionRow,  // 0x15 L set envelope position
    NoAction,             // 0x16 M
    NoAction,             // 0x17 N
    NoAction,             // 0x18 O
    PanningSlideRow,      // 0x19 P panning slide
    NoAction,             // 0x1A Q
    MultiRetriggerRow,    // 0x1B R multi-retrigger
    SetSyncRow,           // 0x1C S set sync value
    TremorRow,            // 0x1D T tremor
    NoAction,             // 0x1E U
    NoAction,             // 0x1F V
    SetSyncRow,           // 0x20 W set sync value
    ExtraFinePortaRow,    // 0x21 X extra fine portamento
    NoAction,             // 0x22 Y
    NoAction,             // 0x23 Z
    NoAction,             // 0x24 E0
    FinePortaUpRow,       // 0x25 E1 fine portamento up
    FinePortaDownRow,     // 0x26 E2 fine portamento down
    GlissandoRow,         // 0x27 E3 glissando control
    VibratoWaveformRow,   // 0x28 E4 vibrato waveform
    NoAction,             // 0x29 E5
    PatternLoopRow,       // 0x2A E6 pattern loop
    TremoloWaveformRow,   // 0x2B E7 tremolo waveform
    SetPanningNibbleRow,  // 0x2C E8 set panning by nibble
    RetriggerRow,         // 0x2D E9 retrigger
    FineVolumeUpRow,      // 0x2E EA fine volume up
    FineVolumeDownRow,    // 0x2F EB fine volume down
    TickParameterRow,     // 0x30 EC note cut
    TickParameterRow,     // 0x31 ED note delay
    PatternDelayRow,      // 0x32 EE pattern delay
    SetSyncRow,           // 0x33 EF set sync value

    // Effect tick handlers, index = 52 + code.
    ArpeggioTick,              // 0x00 0 arpeggio
    PortaUpTick,               // 0x01 1 portamento up
    PortaDownTick,             // 0x02 2 portamento down
    TonePortaTick,             // 0x03 3 tone portamento
    VibratoTick,               // 0x04 4 vibrato
    TonePortaVolumeSlideTick,  // 0x05 5 tone portamento and volume slide
    VibratoVolumeSlideTick,    // 0x06 6 vibrato and volume slide
    TremoloTick,               // 0x07 7 tremolo
    NoAction,                  // 0x08 8 set panning
    NoAction,                  // 0x09 9 sample offset
    VolumeSlideTick,           // 0x0A A volume slide
    NoAction,                  // 0x0B B position jump
    NoAction,                  // 0x0C C set volume
    NoAction,                  // 0x0D D pattern break
    NoAction,                  // 0x0E E
    NoAction,                  // 0x0F F set speed or tempo
    NoAction,                  // 0x10 G set global volume
    GlobalVolumeSlideTick,     // 0x11 H global volume slide
    NoAction,                  // 0x12 I
    NoAction,                  // 0x13 J
    KeyOffTick,                // 0x14 K key off
    NoAction,                  // 0x15 L set envelope position
    NoAction,                  // 0x16 M
    NoAction,                  // 0x17 N
    NoAction,                  // 0x18 O
    PanningSlideTick,          // 0x19 P panning slide
    NoAction,                  // 0x1A Q
    MultiRetriggerTick,        // 0x1B R multi-retrigger
    NoAction,                  // 0x1C S set sync value
    TremorTick,                // 0x1D T tremor
    NoAction,                  // 0x1E U
    NoAction,                  // 0x1F V
    NoAction,                  // 0x20 W set sync value
    NoAction,                  // 0x21 X extra fine portamento
    NoAction,                  // 0x22 Y
    NoAction,                  // 0x23 Z
    NoAction,                  // 0x24 E0
    NoAction,                  // 0x25 E1 fine portamento up
    NoAction,                  // 0x26 E2 fine portamento down
    NoAction,                  // 0x27 E3 glissando control
    NoAction,                  // 0x28 E4 vibrato waveform
    NoAction,                  // 0x29 E5
    NoAction,                  // 0x2A E6 pattern loop
    NoAction,                  // 0x2B E7 tremolo waveform
    NoAction,                  // 0x2C E8 set panning by nibble
    RetriggerTick,             // 0x2D E9 retrigger
    NoAction,                  // 0x2E EA fine volume up
    NoAction,                  // 0x2F EB fine volume down
    NoteCutTick,               // 0x30 EC note cut
    NoteDelayTick,             // 0x31 ED note delay
    NoAction,                  // 0x32 EE pattern delay
    NoAction,                  // 0x33 EF set sync value

    // Volume-column row handlers, index = 104 + command.
    NoAction,                 // 0x0_ none
    ColumnSetVolumeRow,       // 0x1_ set volume x
    ColumnSetVolumeRow,       // 0x2_ set volume 16 + x
    ColumnSetVolumeRow,       // 0x3_ set volume 32 + x
    ColumnSetVolumeRow,       // 0x4_ set volume 48 + x
    ColumnSetVolumeRow,       // 0x5_ set volume 64
    ColumnSlideRow,           // 0x6_ volume slide down
    ColumnSlideRow,           // 0x7_ volume slide up
    ColumnFineVolumeDownRow,  // 0x8_ fine volume down
    ColumnFineVolumeUpRow,    // 0x9_ fine volume up
    ColumnVibratoSpeedRow,    // 0xA_ vibrato speed
    ColumnVibratoDepthRow,    // 0xB_ vibrato
    ColumnSetPanningRow,      // 0xC_ set panning
    ColumnSlideRow,           // 0xD_ panning slide left
    ColumnSlideRow,           // 0xE_ panning slide right
    ColumnTonePortaRow,       // 0xF_ tone portamento

    // Volume-column tick handlers, index = 120 + command.
    NoAction,                // 0x0_ none
    NoAction,                // 0x1_ set volume
    NoAction,                // 0x2_ set volume
    NoAction,                // 0x3_ set volume
    NoAction,                // 0x4_ set volume
    NoAction,                // 0x5_ set volume
    ColumnVolumeDownTick,    // 0x6_ volume slide down
    ColumnVolumeUpTick,      // 0x7_ volume slide up
    NoAction,                // 0x8_ fine volume down
    NoAction,                // 0x9_ fine volume up
    NoAction,                // 0xA_ vibrato speed
    VibratoTick,             // 0xB_ vibrato, shared with effect 4
    NoAction,                // 0xC_ set panning
    ColumnPanningLeftTick,   // 0xD_ panning slide left
    ColumnPanningRightTick,  // 0xE_ panning slide right
    TonePortaTick,           // 0xF_ tone portamento, shared with effect 3

    // Impulse Tracker songs. Letter row handlers, index = 136 + letter - 'A'.
    It(ItSetSpeedRow),           // A set speed
    It(PositionJumpRow),         // B jump to order
    It(PatternBreakRow),         // C break to row, hexadecimal under IT
    It(VolumeSlideRow),          // D volume slide
    It(ItPitchSlideRow),         // E pitch slide down
    It(ItPitchSlideRow),         // F pitch slide up
    It(ItTonePortaRow),          // G tone portamento
    It(VibratoRow),              // H vibrato
    It(TremorRow),               // I tremor
    It(ArpeggioRow),             // J arpeggio
    It(VolumeSlideRow),          // K vibrato and volume slide
    It(ItTonePortaVolumeSlideRow), // L tone portamento and volume slide
    It(ItChannelVolumeRow),      // M set channel volume
    It(ItChannelVolumeSlideRow), // N channel volume slide
    It(ItSampleOffsetRow),       // O sample offset
    It(PanningSlideRow),         // P panning slide
    It(ItRetriggerRow),          // Q retrigger
    It(TremoloRow),              // R tremolo
    It(ItExtendedRow),           // S extended commands, by their high nibble below
    It(ItTempoRow),              // T tempo and tempo slide
    It(ItFineVibratoRow),        // U fine vibrato
    It(ItGlobalVolumeRow),       // V set global volume
    It(GlobalVolumeSlideRow),    // W global volume slide
    It(ItSetPanningRow),         // X set panning
    It(ItPanbrelloRow),          // Y panbrello
    It(ItFilterMacroRow),        // Z MIDI macro, the filter's settings

    // Letter tick handlers, index = 162 + letter - 'A'.
    NoAction,                    // A set speed
    NoAction,                    // B jump to order
    NoAction,                    // C break to row
    It(VolumeSlideTick),         // D volume slide
    It(ItPitchDownTick),         // E pitch slide down
    It(ItPitchUpTick),           // F pitch slide up
    It(TonePortaTick),           // G tone portamento
    It(VibratoTick),             // H vibrato
    It(TremorTick),              // I tremor
    It(ArpeggioTick),            // J arpeggio
    It(VibratoVolumeSlideTick),  // K vibrato and volume slide
    It(TonePortaVolumeSlideTick), // L tone portamento and volume slide
    NoAction,                    // M set channel volume
    It(ItChannelVolumeSlideTick), // N channel volume slide
    NoAction,                    // O sample offset
    It(PanningSlideTick),        // P panning slide
    It(ItRetriggerTick),         // Q retrigger
    It(TremoloTick),             // R tremolo
    It(ItExtendedTick),          // S extended commands
    It(ItTempoTick),             // T tempo slide
    It(VibratoTick),             // U fine vibrato
    It(ItGlobalVolumeTick),      // V set global volume, on the row tick
    It(GlobalVolumeSlideTick),   // W global volume slide
    NoAction,                    // X set panning
    It(ItPanbrelloTick),         // Y panbrello
    NoAction,                    // Z MIDI macro

    // S row handlers, index = 188 + high nibble; the cell's parameter is then the low nibble.
    NoAction,                    // S0 none
    It(GlissandoRow),            // S1 glissando
    NoAction,                    // S2 none
    It(VibratoWaveformRow),      // S3 vibrato waveform
    It(TremoloWaveformRow),      // S4 tremolo waveform
    It(ItPanbrelloWaveformRow),  // S5 panbrello waveform
    It(ItFineDelayRow),          // S6 fine pattern delay
    It(ItVoiceActionRow),        // S7 past notes, new note action, envelopes
    It(ItPanningNibbleRow),      // S8 set panning
    It(ItSoundControlRow),       // S9 surround
    It(ItOffsetHighRow),         // SA sample offset high part
    It(PatternLoopRow),          // SB pattern loop
    It(ItNoteCutRow),            // SC note cut
    NoAction,                    // SD note delay, held by the row reader
    It(PatternDelayRow),         // SE row delay
    It(ItMacroRow),              // SF macro select

    // S tick handlers, index = 204 + high nibble.
    NoAction,                    // S0
    NoAction,                    // S1
    NoAction,                    // S2
    NoAction,                    // S3
    NoAction,                    // S4
    NoAction,                    // S5
    NoAction,                    // S6
    NoAction,                    // S7
    NoAction,                    // S8
    NoAction,                    // S9
    NoAction,                    // SA
    NoAction,                    // SB
    It(ItNoteCutTick),           // SC note cut
    It(ItNoteDelayTick),         // SD note delay
    NoAction,                    // SE
    NoAction,                    // SF

    // IT volume-column row handlers, index = 220 + command.
    NoAction,                    // none
    It(ItColumnSetVolumeRow),    // set volume 0..64
    It(ItColumnFineUpRow),       // a fine volume up
    It(ItColumnFineDownRow),     // b fine volume down
    It(ItColumnSlideRow),        // c volume slide up
    It(ItColumnSlideRow),        // d volume slide down
    It(ItColumnPitchSlideRow),   // e pitch slide down
    It(ItColumnPitchSlideRow),   // f pitch slide up
    It(ItColumnSetPanningRow),   // p set panning 0..64
    It(ItColumnTonePortaRow),    // g tone portamento
    It(ItColumnVibratoRow),      // h vibrato depth

    // IT volume-column tick handlers, index = 231 + command.
    NoAction,                    // none
    NoAction,                    // set volume
    NoAction,                    // a
    NoAction,                    // b
    It(ColumnVolumeUpTick),      // c, shared with the other volume column's
    It(ColumnVolumeDownTick),    // d
    It(ItColumnPitchDownTick),   // e
    It(ItColumnPitchUpTick),     // f
    NoAction,                    // p
    It(TonePortaTick),           // g, shared with G
    It(VibratoTick),             // h, shared with H

    // IT's filter settings that fixed macros resolve into, index = 242 + code - kItCellSetCutoff.
    It(ItSetCutoffRow),          // set the cutoff
    It(ItSetResonanceRow),       // set the resonance
    It(ItResetFiltersRow),       // reset every channel's cutoff and resonance
});
static_assert(EffectTable.size() == 245);

}  // namespace vuq
