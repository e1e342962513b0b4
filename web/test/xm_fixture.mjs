// A small XM song written in code, for comparing the browser's converter
// and engine with the native ones: two instruments (an 8-bit forward loop
// with a volume envelope, a 16-bit ping-pong loop), four channels and a
// handful of pitch, volume and panning commands over three patterns.

class Writer {
    constructor() { this.bytes = []; }
    u8(v) { this.bytes.push(v & 0xff); }
    u16(v) { this.u8(v); this.u8(v >> 8); }
    u32(v) { this.u16(v & 0xffff); this.u16(v >>> 16); }
    text(s, length) { for (let i = 0; i < length; ++i) this.u8(i < s.length ? s.charCodeAt(i) : 0); }
    append(bytes) { for (const b of bytes) this.u8(b); }
}

// cells: [note, instrument, volume, effect, parameter] per channel per row.
function pattern(rows, channels, fill) {
    const data = new Writer();
    for (let r = 0; r < rows; ++r) {
        for (let c = 0; c < channels; ++c) {
            const cell = fill(r, c);
            if (!cell) { data.u8(0x80); continue; }
            data.u8(0x80 | 0x1f);
            cell.forEach((v) => data.u8(v));
        }
    }
    return { rows, data: data.bytes };
}

function instrument(name, sample, { is16Bit, loopType, loopStart, loopLength, envelope, relativeNote }) {
    const out = new Writer();
    out.u32(263);
    out.text(name, 22);
    out.u8(0);
    out.u16(1);
    out.u32(40);
    for (let i = 0; i < 96; ++i) out.u8(0);
    const points = envelope ?? [];
    for (let i = 0; i < 12; ++i) { out.u16(points[i]?.[0] ?? 0); out.u16(points[i]?.[1] ?? 0); }
    for (let i = 0; i < 12; ++i) { out.u16(0); out.u16(32); }
    out.u8(points.length);
    out.u8(0);
    out.u8(points.length ? 1 : 0);  // sustain point
    out.u8(0); out.u8(0); out.u8(0); out.u8(0); out.u8(0);
    out.u8(points.length ? 3 : 0);  // on, sustained
    out.u8(0);
    out.u8(0); out.u8(0); out.u8(0); out.u8(0);
    out.u16(0x200);                 // fade-out
    for (let i = 0; i < 22; ++i) out.u8(0);
    const size = is16Bit ? 2 : 1;
    out.u32(sample.length * size);
    out.u32(loopStart * size);
    out.u32(loopLength * size);
    out.u8(48);
    out.u8(0);
    out.u8(loopType | (is16Bit ? 0x10 : 0));
    out.u8(128);
    out.u8(relativeNote);
    out.u8(0);
    out.text('sample', 22);
    let previous = 0;
    for (const v of sample) {
        const delta = v - previous;
        previous = v;
        is16Bit ? out.u16(delta) : out.u8(delta);
    }
    return out.bytes;
}

export function fixtureXm() {
    const channels = 4;
    const square = Array.from({ length: 64 }, (_, i) => (i < 32 ? 90 : -90));
    const sine = Array.from({ length: 200 }, (_, i) => Math.round(12000 * Math.sin((2 * Math.PI * i) / 200)));
    const patterns = [
        pattern(32, channels, (r, c) => {
            if (c === 0 && r % 8 === 0) return [49 + (r / 8) * 3, 1, 0x40, 0x04, 0x46];  // vibrato
            if (c === 1 && r % 4 === 2) return [61, 2, 0x30, 0x00, 0x37];                 // arpeggio
            if (c === 2 && r === 4) return [37, 1, 0x40, 0x08, 0x20];                     // panning
            if (c === 2 && r === 12) return [44, 0, 0, 0x03, 0x10];                       // tone portamento
            if (c === 3 && r % 16 === 8) return [25, 2, 0, 0x0a, 0x02];                   // volume slide
            return null;
        }),
        pattern(16, channels, (r, c) => {
            if (c === 0 && r === 0) return [60, 1, 0, 0x01, 0x08];                        // portamento up
            if (c === 1 && r === 4) return [97, 0, 0, 0, 0];                              // key off
            if (c === 2 && r % 2 === 0) return [48 + r, 2, 0x20 + r, 0x0e, 0x91];         // retrigger
            if (c === 3 && r === 15) return [0, 0, 0, 0x0f, 0x05];                        // speed 5
            return null;
        }),
        pattern(16, channels, (r, c) => {
            if (c === 0 && r === 0) return [40, 2, 0, 0x07, 0x48];                        // tremolo
            if (c === 1 && r === 0) return [52, 1, 0, 0x09, 0x08];                        // sample offset
            if (c === 3 && r === 15) return [0, 0, 0, 0x0b, 0x00];                        // jump to order 0
            return null;
        }),
    ];
    const orders = [0, 1, 2];

    const out = new Writer();
    out.text('Extended Module: ', 17);
    out.text('browser fixture', 20);
    out.u8(0x1a);
    out.text('vuq web test', 20);
    out.u16(0x0104);
    out.u32(276);
    out.u16(orders.length);
    out.u16(0);
    out.u16(channels);
    out.u16(patterns.length);
    out.u16(2);
    out.u16(1);    // linear periods
    out.u16(6);
    out.u16(125);
    for (let i = 0; i < 256; ++i) out.u8(orders[i] ?? 0);
    for (const p of patterns) {
        out.u32(9);
        out.u8(0);
        out.u16(p.rows);
        out.u16(p.data.length);
        out.append(p.data);
    }
    out.append(instrument('square', square, {
        is16Bit: false, loopType: 1, loopStart: 0, loopLength: 64, relativeNote: 0,
        envelope: [[0, 64], [8, 40], [30, 20], [60, 0]],
    }));
    out.append(instrument('sine', sine, {
        is16Bit: true, loopType: 2, loopStart: 20, loopLength: 160, relativeNote: -12,
    }));
    return Uint8Array.from(out.bytes);
}
