// Raw bytes as an IT file, taken by the IT reader alone: it refuses with a
// message or reads without fault, and what it reads keeps the promises its
// records make (cells inside their patterns, keys on samples that exist,
// envelope node numbers inside the nodes, no more values than the length);
// the target aborts where one is broken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "converter/it_file.h"
#include "module/byte_cursor.h"

namespace {

void Check(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "the IT reader breaks a promise: %s\n", promise);
    std::abort();
}

void CheckEnvelope(const vuq::ItEnvelope& e) {
    Check(e.nodeCount <= vuq::kItEnvelopeNodes, "at most 25 nodes");
    const unsigned last = e.nodeCount == 0 ? 0 : e.nodeCount - 1u;
    Check(e.loopStart <= e.loopEnd && e.loopEnd <= last, "the loop inside the nodes");
    Check(e.sustainStart <= e.sustainEnd && e.sustainEnd <= last, "the sustain loop inside the nodes");
    for (size_t i = 1; i < vuq::kItEnvelopeNodes; ++i) Check(e.nodes[i].tick >= e.nodes[i - 1].tick, "rising ticks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vuq::ItFile it;
    try {
        it = vuq::ReadItFile(std::span<const uint8_t>(data, size));
    } catch (const vuq::FormatError&) {
        return 0;
    }
    Check(it.damage.size() <= vuq::kItDamageKinds, "one line per kind of damage");
    uint32_t channels = 0;
    for (const vuq::ItPattern& pattern : it.patterns) {
        Check(pattern.rows >= 1 && pattern.rows <= vuq::kItMaxRows, "rows inside 1..1024");
        Check(pattern.channels <= vuq::kItChannels, "at most 64 channels");
        Check(pattern.cells.size() == size_t(pattern.rows) * pattern.channels, "a cell for each row and channel");
        channels = std::max(channels, pattern.channels);
    }
    Check(channels == it.channelCount, "the song's channel count");
    for (const vuq::ItFileInstrument& instrument : it.instruments) {
        for (size_t k = 0; k < vuq::kItKeys; ++k) {
            Check(instrument.keySample[k] <= it.samples.size(), "keys on samples that exist");
            Check(instrument.keySample[k] == 0 || instrument.keyNote[k] <= vuq::kItLastNote, "keys on notes 0..119");
        }
        CheckEnvelope(instrument.volumeEnvelope);
        CheckEnvelope(instrument.panningEnvelope);
        CheckEnvelope(instrument.pitchEnvelope);
    }
    for (const vuq::ItSample& sample : it.samples) {
        Check(sample.values.size() <= sample.length, "no more values than the length");
        if (sample.flags & vuq::kItSampleLoop) Check(sample.loopBegin < sample.loopEnd && sample.loopEnd <= sample.length, "a loop inside the sample");
        if (sample.flags & vuq::kItSampleSustainLoop)
            Check(sample.sustainBegin < sample.sustainEnd && sample.sustainEnd <= sample.length, "a sustain loop inside the sample");
    }
    return 0;
}
