/*
 * Turns the bytes of a MOD file into a ModFile: names, sample headers, orders, unpacked pattern
 * cells and sample data. A known tag at offset 1080 selects the 31-sample header; without one, the
 * bytes must pass a set of plausibility checks to be read as a 15-sample file. One ByteCursor then
 * runs through header, patterns and sample data in that order, so each stage must consume exactly
 * its own bytes for the next to start in the right place. Patterns or samples cut off by the end
 * of the file are filled with zeros and recorded in the ModFile.
 */
#include "converter/mod_file.h"

#include <algorithm>
#include <cstring>

#include "module/byte_cursor.h"

namespace vuq {
namespace {

constexpr size_t kTagAt = 1080;
// Both header sizes are a 20-byte name, 30 bytes per sample, the length and restart bytes, and 128
// orders: 20 + 31 * 30 + 2 + 128 + 4 for the tag = 1084, and 20 + 15 * 30 + 2 + 128 = 600.
constexpr size_t kHeaderBytes31 = 1084;
constexpr size_t kHeaderBytes15 = 600;
constexpr size_t kSampleHeaderBytes = 30;
constexpr size_t kCellBytes = 4;
constexpr uint32_t kMaxSongLength = 128;
constexpr uint8_t kMaxSoundtrackerTempo = 220;
// The Soundtracker's periods run from C-1 to B-3 of its own counting.
constexpr uint16_t kLowestPtPeriod = 113;
constexpr uint16_t kHighestPtPeriod = 856;

uint16_t BigU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trimmed(const uint8_t* text, size_t size) {
    std::string out(reinterpret_cast<const char*>(text), size);
    // Cuts at the first zero byte. The string's own terminator bounds the search when the field is
    // filled to its end.
    out.resize(std::strlen(out.c_str()));
    size_t begin = out.find_first_not_of(' ');
    size_t end = out.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : out.substr(begin, end - begin + 1);
}

// Expects a tag that ModTagChannels knows: whatever is not listed here counts as ProTracker, the
// multichannel tags included.
ModDialect TagDialect(const char tag[4]) {
    auto is = [&](const char* text) { return std::memcmp(tag, text, 4) == 0; };
    if (is("N.T.")) return ModDialect::NoiseTracker;
    if (is("M&K!") || is("FEST")) return ModDialect::HisMaster;
    if (is("FLT4") || is("FLT8") || is("EXO4") || is("EXO8")) return ModDialect::StarTrekker;
    return ModDialect::ProTracker;
}

bool IsSplitLayout(const char tag[4]) { return std::memcmp(tag, "FLT8", 4) == 0 || std::memcmp(tag, "EXO8", 4) == 0; }

// Lengths are stored in 16-bit words and doubled to bytes, but a Soundtracker loop start is
// already in bytes: a stored 256 means byte 256 there and byte 512 in a tagged file.
ModSample ReadSampleHeader(const uint8_t* h, bool soundtracker) {
    ModSample sample;
    sample.name = Trimmed(h, 22);
    sample.length = 2u * BigU16(h + 22);
    sample.finetune = h[24];
    sample.volume = h[25];
    sample.loopStart = soundtracker ? BigU16(h + 26) : 2u * BigU16(h + 26);
    sample.loopLength = 2u * BigU16(h + 28);
    return sample;
}

// The added checks on a file without a tag: text where text belongs, values
// that a Soundtracker could write, and patterns that are all there.
bool PassesSoundtrackerChecks(std::span<const uint8_t> bytes) {
    // Room for the header and one pattern of 1024 bytes, which covers each fixed offset read
    // below.
    if (bytes.size() < kHeaderBytes15 + 1024) return false;
    const uint8_t* b = bytes.data();
    for (size_t i = 0; i < 20; ++i)
        if (b[i] != 0 && (b[i] < 32 || b[i] >= 126)) return false;
    for (size_t s = 0; s < 15; ++s) {
        const uint8_t* h = b + 20 + s * kSampleHeaderBytes;
        for (size_t i = 0; i < 22; ++i)
            if (h[i] != 0 && (h[i] < 14 || h[i] >= 126)) return false;
        ModSample sample = ReadSampleHeader(h, true);
        if (sample.finetune != 0 || sample.volume > 64 || sample.loopStart > sample.length) return false;
    }
    uint8_t songLength = b[470];
    if (songLength == 0 || songLength > kMaxSongLength || b[471] > kMaxSoundtrackerTempo) return false;
    uint8_t highest = 0;
    for (size_t i = 0; i < 128; ++i) {
        if (b[472 + i] > 127) return false;
        highest = std::max(highest, b[472 + i]);
    }
    // Only the patterns have to be complete: with 5 as the highest order, 600 + 6 * 1024 = 6744
    // bytes are enough, whatever the sample lengths add up to.
    if (bytes.size() < kHeaderBytes15 + 1024u * (highest + 1u)) return false;
    // Looks at the first pattern only, 256 cells of four bytes.
    for (size_t cell = 0; cell < 256; ++cell) {
        const uint8_t* c = b + kHeaderBytes15 + kCellBytes * cell;
        uint16_t period = uint16_t(((c[0] & 0x0F) << 8) | c[1]);
        // These bits are the high half of the sample number, which 15 samples never need.
        if ((c[0] & 0xF0) != 0) return false;
        if (period != 0 && (period < kLowestPtPeriod || period > kHighestPtPeriod)) return false;
    }
    return true;
}

// The number of patterns stored: one past the highest of all 128 orders, as
// the tracker counts them. When that overshoots the file and the highest of
// the played orders (or of the entries below 128) accounts for the file's
// size exactly, the orders past the song's end are junk and the smaller
// count is the true one.
uint32_t StoredPatternCount(const ModFile& mod, size_t headerBytes, size_t patternBytes, size_t fileSize) {
    auto count = [&](size_t entries, bool below128) {
        uint32_t highest = 0;
        for (size_t i = 0; i < entries; ++i)
            if (!below128 || mod.orders[i] < 128) highest = std::max<uint32_t>(highest, mod.orders[i]);
        return highest + 1;
    };
    // Summed in 64 bits, as is the expected size, so that the comparison with the file size cannot
    // wrap.
    uint64_t sampleBytes = 0;
    for (const ModSample& sample : mod.samples) sampleBytes += sample.length;
    auto expected = [&](uint32_t n) { return headerBytes + uint64_t(n) * patternBytes + sampleBytes; };
    uint32_t all = count(128, false);
    // Bytes left over after the samples are accepted here, while a smaller count has to match the
    // size exactly.
    if (expected(all) <= fileSize) return all;
    for (uint32_t smaller : {count(mod.songLength, false), count(128, true)})
        if (smaller < all && expected(smaller) == fileSize) return smaller;
    // No count explains the size, so the file is taken as cut short and the readers fill in what
    // is missing.
    return all;
}

// Copies `count` bytes from the cursor, zero past the end of the file;
// returns how many were missing.
size_t ReadOrZero(ByteCursor& in, uint8_t* out, size_t count) {
    // An empty sample's vector may have a null data pointer, which memcpy and memset must not be
    // given even for zero bytes.
    if (count == 0) return 0;
    size_t there = std::min(count, in.Remaining());
    auto part = in.Bytes(there, "data");
    std::memcpy(out, part.data(), there);
    std::memset(out + there, 0, count - there);
    return count - there;
}

// Each row is read whole, and channels beyond the kept ones are dropped afterwards, so the cursor
// stays aligned. In a split file, stored pattern 5 supplies channels 4 to 7 of pattern 2.
void ReadPatterns(ByteCursor& in, ModFile& mod, uint32_t storedCount, bool split) {
    const uint32_t kept = std::min(mod.storedChannels, kModMaxKeptChannels);
    const uint32_t perStored = split ? 4 : mod.storedChannels;
    const uint32_t logicalCount = split ? storedCount / 2 : storedCount;
    mod.patterns.assign(logicalCount, std::vector<ModCell>(size_t(kModRows) * kept));
    std::vector<uint8_t> row(size_t(perStored) * kCellBytes);
    for (uint32_t stored = 0; stored < storedCount; ++stored) {
        auto& cells = mod.patterns[split ? stored / 2 : stored];
        uint32_t firstChannel = split ? 4 * (stored % 2) : 0;
        for (uint32_t r = 0; r < kModRows; ++r) {
            mod.patternBytesMissing += ReadOrZero(in, row.data(), row.size());
            for (uint32_t c = 0; c < perStored && firstChannel + c < kept; ++c) {
                const uint8_t* b = &row[kCellBytes * c];
                ModCell& cell = cells[size_t(r) * kept + firstChannel + c];
                // The sample number is spread over two bytes: 11 AC 2C 40 in hex gives period
                // 0x1AC = 428, sample 0x10 + 2 = 18, effect 0xC and parameter 0x40.
                cell.period = uint16_t(((b[0] & 0x0F) << 8) | b[1]);
                cell.sample = uint8_t((b[0] & 0xF0) | (b[2] >> 4));
                cell.effect = b[2] & 0x0F;
                cell.parameter = b[3];
            }
        }
    }
}

void ReadSampleData(ByteCursor& in, ModFile& mod) {
    for (size_t s = 0; s < mod.samples.size(); ++s) {
        ModSample& sample = mod.samples[s];
        sample.data.resize(sample.length);
        size_t missing = ReadOrZero(in, reinterpret_cast<uint8_t*>(sample.data.data()), sample.length);
        // Keeps the zero-based index of the first incomplete sample; a negative value means that
        // none was cut.
        if (missing > 0 && mod.firstCutSample < 0) mod.firstCutSample = int(s);
    }
}

}  // namespace

// Returns 0 for an unknown tag, which callers take as "no tag". The tag is four bytes without a
// terminator, hence memcmp.
uint32_t ModTagChannels(const char tag[4]) {
    static constexpr const char* kFourChannelTags[] = {"M.K.", "M!K!", "M&K!", "FEST", "N.T.", "NSMS",
                                                       "LARD", "PATT", "FLT4", "EXO4", "FA04"};
    static constexpr const char* kEightChannelTags[] = {"FLT8", "EXO8", "OKTA", "OCTA", "CD81", "FA08"};
    for (const char* known : kFourChannelTags)
        if (std::memcmp(tag, known, 4) == 0) return 4;
    for (const char* known : kEightChannelTags)
        if (std::memcmp(tag, known, 4) == 0) return 8;
    if (std::memcmp(tag, "CD61", 4) == 0 || std::memcmp(tag, "FA06", 4) == 0) return 6;
    // "6CHN" gives 6. The two-digit form below gives 10 to 99, "12CH" being 12; a leading zero is
    // not recognised.
    if (tag[0] >= '1' && tag[0] <= '9' && std::memcmp(tag + 1, "CHN", 3) == 0) return uint32_t(tag[0] - '0');
    if (tag[0] >= '1' && tag[0] <= '9' && IsDigit(tag[1]) && tag[2] == 'C' && (tag[3] == 'H' || tag[3] == 'N'))
        return uint32_t(10 * (tag[0] - '0') + (tag[1] - '0'));
    return 0;
}

bool IsModFile(std::span<const uint8_t> bytes) {
    if (bytes.size() >= kHeaderBytes31 && ModTagChannels(reinterpret_cast<const char*>(bytes.data() + kTagAt)) != 0)
        return true;
    return PassesSoundtrackerChecks(bytes);
}

ModFile ReadModFile(std::span<const uint8_t> bytes) {
    ByteCursor in(bytes);
    ModFile mod;
    // The size test comes first because the tag's bytes exist only in a file of at least 1084
    // bytes.
    bool tagged = bytes.size() >= kHeaderBytes31 &&
                  ModTagChannels(reinterpret_cast<const char*>(bytes.data() + kTagAt)) != 0;
    if (!tagged && !PassesSoundtrackerChecks(bytes))
        in.Refuse("not a MOD file (no known tag at offset 1080, and not a 15-sample file)");
    const size_t sampleCount = tagged ? 31 : 15;
    const size_t headerBytes = tagged ? kHeaderBytes31 : kHeaderBytes15;
    auto header = in.Bytes(headerBytes, "the header");
    const char* tag = reinterpret_cast<const char*>(header.data() + kTagAt);
    if (tagged) {
        mod.tag.assign(tag, 4);
        mod.dialect = TagDialect(tag);
        mod.storedChannels = ModTagChannels(tag);
    } else {
        mod.dialect = ModDialect::Soundtracker;
    }
    mod.name = Trimmed(header.data(), 20);
    for (size_t s = 0; s < sampleCount; ++s)
        mod.samples.push_back(ReadSampleHeader(header.data() + 20 + s * kSampleHeaderBytes, !tagged));
    // Offset 950 in a tagged file and 470 in a 15-sample one: song length, restart byte, then the
    // orders.
    const uint8_t* song = header.data() + 20 + sampleCount * kSampleHeaderBytes;
    uint32_t songLength = song[0];
    // One damaged file that the tracker knows says 129.
    if (songLength == 129 && mod.tag == "M.K.") songLength = 127;
    if (songLength == 0 || songLength > kMaxSongLength)
        in.Refuse("song length " + std::to_string(songLength) + " is outside 1 to 128");
    mod.songLength = uint8_t(songLength);
    mod.restartByte = song[1];
    std::memcpy(mod.orders.data(), song + 2, 128);
    bool split = tagged && IsSplitLayout(tag);
    // Orders of a split file number the stored halves, so order 6 means pattern 3. They are halved
    // before the patterns are counted, because patternBytes below covers all eight channels; the
    // count is then doubled back into stored halves.
    if (split)
        for (uint8_t& order : mod.orders) order = uint8_t(order / 2);

    const size_t patternBytes = kModRows * mod.storedChannels * kCellBytes;
    // A split file stores each pattern as two halves of four channels.
    uint32_t stored = StoredPatternCount(mod, headerBytes, patternBytes, bytes.size()) * (split ? 2 : 1);
    ReadPatterns(in, mod, stored, split);
    ReadSampleData(in, mod);
    return mod;
}

}  // namespace vuq
