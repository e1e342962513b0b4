/*
 * Unpacks IT-compressed sample data into plain 16-bit values. DecodeItSample walks the blocks,
 * growing the output by one block's worth at a time and handing that slice to DecodeItBlock, which
 * takes codes of changing width from a BitStream and sums them. Width and sums start afresh in
 * each block, so one damaged block does not disturb the next. Faults come back in the results,
 * beside the values decoded before them.
 */
#include "converter/it_samples.h"

#include <algorithm>

#include "module/image_format.h"

namespace vuq {
namespace {

// Bits taken least significant first from consecutive bytes; a read that
// the bytes cannot satisfy takes nothing.
class BitStream {
public:
    explicit BitStream(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool Read(unsigned count, uint32_t& value) {
        if (count > bytes_.size() * 8 - bit_) return false;
        uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i, ++bit_) v |= uint32_t((bytes_[bit_ >> 3] >> (bit_ & 7)) & 1) << i;
        value = v;
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t bit_ = 0;
};

// Flipping the sign bit and then subtracting it moves the upper half below zero: at width 8, 0xFF
// becomes 0x7F, and 127 - 128 = -1.
int32_t SignExtend(uint32_t v, unsigned width) {
    const uint32_t sign = 1u << (width - 1);
    return int32_t(v ^ sign) - int32_t(sign);
}

}  // namespace

ItBlockResult DecodeItBlock(std::span<const uint8_t> bits, std::span<int16_t> out, bool is16Bit, bool twoSums) {
    const unsigned sampleBits = is16Bit ? 16 : 8;
    // A width of 1..6 announces a change with its lowest value, followed by
    // the new width in this many bits.
    const unsigned smallChangeBits = is16Bit ? 4 : 3;
    // Widths 7..sampleBits announce one with the values just around their
    // largest positive one.
    const uint32_t changeCodes = is16Bit ? 16 : 8;
    BitStream in(bits);
    // The widest code has one bit more than a sample; that top bit tells a width change from a
    // full-size delta.
    unsigned width = sampleBits + 1;
    uint32_t sum = 0, sumOfSums = 0;
    ItBlockResult result;
    // A width change yields no value but uses at least one bit, so a stream of nothing but changes
    // still runs out.
    while (result.values < out.size()) {
        uint32_t v = 0;
        if (!in.Read(width, v)) {
            result.fault = ItBlockFault::Short;
            return result;
        }
        unsigned newWidth = 0;
        int32_t delta = 0;
        if (width <= 6) {
            if (v == 1u << (width - 1)) {
                uint32_t n = 0;
                if (!in.Read(smallChangeBits, n)) {
                    result.fault = ItBlockFault::Short;
                    return result;
                }
                newWidth = n + 1;
            } else {
                delta = SignExtend(v, width);
            }
        } else if (width <= sampleBits) {
            // At width 7 in an 8-bit sample, largest is 63 and below is 59, so codes 60 to 67 ask
            // for widths 1 to 8 and the others are deltas.
            const uint32_t largest = (1u << (width - 1)) - 1;
            const uint32_t below = largest - changeCodes / 2;
            if (v > below && v <= below + changeCodes) newWidth = v - below;
            else delta = SignExtend(v, width);
        } else if (v & (1u << sampleBits)) {
            newWidth = (v & 0xFF) + 1;
        } else {
            delta = SignExtend(v, sampleBits);
        }
        // Zero means the code was a delta. At width 7, a request for 7 means 8 and one for 8 means
        // 9.
        if (newWidth != 0) {
            // The old width is never chosen again, which frees one code.
            if (newWidth >= width) ++newWidth;
            if (newWidth > sampleBits + 1) {
                result.fault = ItBlockFault::BadWidth;
                result.badWidth = uint16_t(newWidth);
                return result;
            }
            width = newWidth;
            continue;
        }
        // The sums are unsigned so that they may wrap; only their low 8 or 16 bits are kept.
        sum += uint32_t(delta);
        sumOfSums += sum;
        const uint32_t value = twoSums ? sumOfSums : sum;
        out[result.values++] = is16Bit ? int16_t(uint16_t(value)) : int16_t(int8_t(uint8_t(value)));
    }
    return result;
}

ItSampleResult DecodeItSample(std::span<const uint8_t> data, size_t length, bool is16Bit, bool twoSums,
                              std::vector<int16_t>& out) {
    const size_t perBlock = is16Bit ? kItBlockValues16 : kItBlockValues8;
    ItSampleResult result;
    size_t at = 0;
    auto fail = [&](ItSampleFault fault, size_t value) {
        // Only BadWidth lets decoding go on, so if a later block is cut short, the fault still
        // reads BadWidth while fewer values than asked come out.
        if (result.fault != ItSampleFault::None) return;
        result.fault = fault;
        result.faultValue = value;
    };
    while (result.values < length) {
        if (data.size() - at < 2) {
            fail(ItSampleFault::NoBlock, result.values);
            break;
        }
        const size_t count = ReadU16(data.data() + at);
        at += 2;
        const size_t there = std::min(count, data.size() - at);
        const size_t wanted = std::min(perBlock, length - result.values);
        const size_t start = out.size();
        out.resize(start + wanted);
        const ItBlockResult block =
            DecodeItBlock(data.subspan(at, there), std::span<int16_t>(out).subspan(start), is16Bit, twoSums);
        // The stated count, not the bits used, places the next block; capping it at the data keeps
        // the subtractions of `at` from wrapping.
        at += there;
        if (there < count || block.fault == ItBlockFault::Short) {
            out.resize(start + block.values);
            if (there < count) {
                fail(ItSampleFault::BlockPastEnd, result.values + block.values);
                result.overrun = count - there;
            } else {
                fail(ItSampleFault::Short, result.values + block.values);
            }
            result.values += block.values;
            break;
        }
        if (block.fault == ItBlockFault::BadWidth) {
            fail(ItSampleFault::BadWidth, result.values + block.values);
            if (result.badWidth == 0) result.badWidth = block.badWidth;
        }
        result.values += wanted;
    }
    result.bytesRead = at;
    return result;
}

}  // namespace vuq
