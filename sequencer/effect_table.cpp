/*
 * Fills the effect table with one do-nothing handler, so no index below kEffectTableSize lacks a
 * callable entry.
 */
#include "sequencer/effect_table.h"

namespace vuq {
namespace {
void NoAction(SongState&, ChannelState&) {}
}  // namespace

const std::array<Handler, kEffectTableSize> EffectTable = [] {
    std::array<Handler, kEffectTableSize> table{};
    table.fill(NoAction);
    return table;
}();  // stub

}  // namespace vuq
