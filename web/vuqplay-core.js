// One instance of the player's WebAssembly module: the page's thread uses
// one to convert and render offline, the audio worklet one to play. Shared
// by vuqplay.js and vuqplay-worklet.js; not part of the public interface.

// The output rate unless one is asked for: 44100 frames a second.
export const FRAME_RATE = 44100;
export const MIN_RATE = 8000;
export const MAX_RATE = 192000;
export const CHANNEL_WORDS = 7;
export const MOST_CHANNELS = 64;  // of any song: IT songs have up to 64

export class VuqError extends Error {
    constructor(message) {
        super(message);
        this.name = 'VuqError';
    }
}

const decoder = typeof TextDecoder === 'function' ? new TextDecoder() : null;

function importsFor() {
    return {
        // The module grows its memory only while it loads a song; the views
        // below are made again where that may have happened.
        env: { emscripten_notify_memory_growth() {} },
        wasi_snapshot_preview1: {
            proc_exit(code) {
                throw new VuqError(`the player stopped with status ${code}`);
            },
        },
    };
}

export class WasmPlayer {
    // module: a compiled WebAssembly.Module of vuqplay.wasm.
    static async instantiate(module) {
        const instance = await WebAssembly.instantiate(module, importsFor());
        return new WasmPlayer(instance);
    }

    constructor(instance) {
        this.exports = instance.exports;
        this.exports._initialize();
        this.maxFrames = this.exports.vuq_max_frames();
        this.refreshViews();
    }

    // The views over the module's memory, made again after it grew.
    refreshViews() {
        const buffer = this.exports.memory.buffer;
        this.buffer = buffer;
        this.samples = new Int16Array(buffer, this.exports.vuq_samples(), 2 * this.maxFrames);
        this.floatSamples = new Float32Array(buffer, this.exports.vuq_float_samples(), 2 * this.maxFrames);
        this.marks = new Uint32Array(buffer, this.exports.vuq_marks(), 2 * this.maxFrames);
        this.channelStates = new Uint32Array(buffer, this.exports.vuq_channel_states(), CHANNEL_WORDS * MOST_CHANNELS);
    }

    // Loads a tracker song or a module image (bytes: a Uint8Array); returns the
    // conversion's warnings, or throws a VuqError naming the fault, in which
    // case the song loaded before stays.
    load(bytes) {
        const x = this.exports;
        const at = x.vuq_input(bytes.length);
        if (at === 0 && bytes.length !== 0) throw new VuqError('not enough memory for the song');
        new Uint8Array(x.memory.buffer, at, bytes.length).set(bytes);
        const loaded = x.vuq_load() !== 0;
        this.refreshViews();
        const message = this.message();
        if (!loaded) throw new VuqError(message);
        return message === '' ? [] : message.replace(/\n$/, '').split('\n');
    }

    message() {
        const x = this.exports;
        const bytes = new Uint8Array(x.memory.buffer, x.vuq_message(), x.vuq_message_length());
        if (decoder) return decoder.decode(bytes);
        return String.fromCharCode(...bytes);  // the worklet's scope may lack a decoder
    }

    // A copy of the loaded image, as the converter wrote it.
    image() {
        const x = this.exports;
        return new Uint8Array(x.memory.buffer, x.vuq_image(), x.vuq_image_size()).slice();
    }

    start(order) { this.exports.vuq_start(order >>> 0); }
    stop() { this.exports.vuq_stop(); }
    setAmplification(value) { this.exports.vuq_set_amplification(value >>> 0); }
    get position() { return this.exports.vuq_position(); }
    get sync() { return this.exports.vuq_sync(); }
    songFrames(startOrder) { return this.exports.vuq_song_frames(startOrder >>> 0); }

    // Renders frames (at most maxFrames) into this.samples, interleaved
    // 16-bit stereo; returns the number of marks in this.marks: pairs of
    // frame offset and order << 16 | row << 8 | sync.
    render(frames) {
        const count = this.exports.vuq_render(frames);
        if (this.buffer !== this.exports.memory.buffer) this.refreshViews();
        return count;
    }

    // The same into this.floatSamples as floats, 1.0 for 32768, unclamped.
    renderFloat(frames) {
        const count = this.exports.vuq_render_float(frames);
        if (this.buffer !== this.exports.memory.buffer) this.refreshViews();
        return count;
    }

    // The controls; each returns false for a value out of range, which
    // changes nothing.
    setChannelVolume(channel, volume) { return this.exports.vuq_set_channel_volume(channel >>> 0, volume >>> 0) !== 0; }
    setTempoFactor(thousandths) { return this.exports.vuq_set_tempo_factor(thousandths >>> 0) !== 0; }
    setStereoWidth(percent) { return this.exports.vuq_set_stereo_width(percent >>> 0) !== 0; }
    setPitchShift(cents) { return this.exports.vuq_set_pitch_shift(cents | 0) !== 0; }
    // The output rate of the songs loaded from now on (44100 until set).
    setRate(rate) { return this.exports.vuq_set_rate(rate >>> 0) !== 0; }

    // The channels' states in the sound rendered framesQueued frames before
    // the newest into this.channelStates, CHANNEL_WORDS words each (note,
    // instrument, sample, volume, panning, note frame, level); returns the
    // song's channel count.
    channels(framesQueued) { return this.exports.vuq_channels(framesQueued >>> 0); }
}
