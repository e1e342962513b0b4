// IT's compressed sample data: a sequence of blocks, each a 16-bit byte
// count and that many bytes of bit stream, decoding to at most 0x8000 bytes
// of sample values. The values are deltas whose width changes inside the
// stream; IT214 sums them once, IT215 twice.
//
// The decoder takes untrusted bytes: it reads nothing past the data it is
// given and writes nothing past the values it is asked for, whatever the
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vuq {

// Values per block: 0x8000 bytes of them.
constexpr size_t kItBlockValues8 = 0x8000;
constexpr size_t kItBlockValues16 = 0x4000;

enum class ItBlockFault : uint8_t {
    None,
    Short,     // the bit stream ends before the block's values are all there
    BadWidth,  // a width change to more than the sample's bits + 1
};

struct ItBlockResult {
    size_t values = 0;  // written to the front of `out`
    ItBlockFault fault = ItBlockFault::None;
    uint16_t badWidth = 0;  // the width asked for, with BadWidth
};

// Decodes one block's bit stream into all of `out` (the block's values).
// 8-bit values come out as -128..127, 16-bit ones as -32768..32767, both as
// the file stores them (signed or not is the caller's to say).
ItBlockResult DecodeItBlock(std::span<const uint8_t> bits, std::span<int16_t> out, bool is16Bit, bool twoSums);

enum class ItSampleFault : uint8_t {
    None,
    BlockPastEnd,  // a block's byte count reaches past the data; what is there was decoded
    NoBlock,       // the data ends before a block's byte count
    Short,         // a block's bit stream ended early
    BadWidth,      // a block asked for an impossible width; its other values are 0
};

struct ItSampleResult {
    size_t values = 0;     // appended to `out`; fewer than asked when the data ends early
    size_t bytesRead = 0;  // of `data`, block headers included
    ItSampleFault fault = ItSampleFault::None;  // the first one met
    size_t faultValue = 0;  // the value at which it was met, counted from the start of this channel
    size_t overrun = 0;     // BlockPastEnd: how far the block reaches past the data
    uint16_t badWidth = 0;
};

// Decodes `length` values of one channel from the blocks at the start of
// `data`, appending them to `out`. Decoding stops at the first block that
// the data cuts short, or whose stream ends early; a block with an
// impossible width leaves its other values 0 and decoding goes on with the
// next block. Memory grows with the blocks that are there, never with
// `length` alone.
ItSampleResult DecodeItSample(std::span<const uint8_t> data, size_t length, bool is16Bit, bool twoSums,
                              std::vector<int16_t>& out);

}  // namespace vuq
