// vuqplay in the browser: the player's engine as WebAssembly, bit for bit
// the native one, played through an AudioWorklet or rendered offline.
//
//   const engine = await VuqEngine.create();
//   const player = await VuqPlayer.create(engine);
//   await player.load(await (await fetch('song.xm')).arrayBuffer());
//   player.start();
//   requestAnimationFrame(() => console.log(player.heard));  // {order, row, sync}
//
// Types and documentation: vuqplay.d.ts.
import { CHANNEL_WORDS, FRAME_RATE, MAX_RATE, MIN_RATE, MOST_CHANNELS, VuqError, WasmPlayer } from './vuqplay-core.js';

export { FRAME_RATE, VuqError };

function asBytes(song) {
    if (song instanceof Uint8Array) return song;
    if (song instanceof ArrayBuffer) return new Uint8Array(song);
    if (ArrayBuffer.isView(song)) return new Uint8Array(song.buffer, song.byteOffset, song.byteLength);
    throw new TypeError('a song is an ArrayBuffer or a typed array of its bytes');
}

function checkAmplification(value) {
    if (!Number.isInteger(value) || value < 0 || value > 255) {
        throw new RangeError('the amplification is a whole number from 0 to 255 (64 is normal)');
    }
    return value;
}

function checkWhole(value, low, high, what) {
    if (!Number.isInteger(value) || value < low || value > high) {
        throw new RangeError(`${what} is a whole number from ${low} to ${high}`);
    }
    return value;
}

// The channel count of a module image, from its header.
function channelCountOf(image) {
    return image.length >= 16 ? new DataView(image.buffer, image.byteOffset, 16).getUint32(12, true) : 0;
}

function unpack(packed) {
    return { order: (packed >>> 16) & 0xff, row: (packed >>> 8) & 0xff, sync: packed & 0xff };
}

async function compile(url) {
    const response = await fetch(url);
    if (!response.ok) throw new VuqError(`${url}: ${response.status} ${response.statusText}`);
    if (WebAssembly.compileStreaming && response.headers.get('Content-Type') === 'application/wasm') {
        return WebAssembly.compileStreaming(response);
    }
    return WebAssembly.compile(await response.arrayBuffer());
}

export class VuqEngine {
    // Compiles vuqplay.wasm (by default the one beside this file).
    static async create(options = {}) {
        const module = await compile(options.wasmUrl ?? new URL('./vuqplay.wasm', import.meta.url));
        return new VuqEngine(module, await WasmPlayer.instantiate(module));
    }

    constructor(module, player) {
        this.module = module;
        this.player = player;
    }

    // Converts a tracker song (XM, MOD, S3M, IT) or checks a module image;
    // returns the image and what the conversion left out. Throws a VuqError
    // naming the fault.
    prepare(song) {
        const warnings = this.player.load(asBytes(song));
        return { image: this.player.image(), warnings };
    }

    // The frames of the song's first pass at 44100 Hz, up to where it would
    // start again (at most ten minutes).
    songFrames(song, startOrder = 0) {
        this.player.load(asBytes(song));
        return this.player.songFrames(startOrder);
    }

    // Renders the song offline: interleaved 16-bit stereo at options.rate
    // (44100 by default), the very samples that `vuqplay render` writes. By
    // default the first pass.
    render(song, options = {}) {
        const player = this.player;
        const startOrder = options.startOrder ?? 0;
        player.setRate(checkWhole(options.rate ?? FRAME_RATE, MIN_RATE, MAX_RATE, 'the rate (frames a second)'));
        try {
            player.load(asBytes(song));
        } finally {
            player.setRate(FRAME_RATE);
        }
        const frames = options.frames ?? player.songFrames(startOrder);
        if (!Number.isInteger(frames) || frames < 0) throw new RangeError('frames is a whole number');
        player.setAmplification(checkAmplification(options.amplification ?? 64));
        player.start(startOrder);
        const out = new Int16Array(2 * frames);
        for (let done = 0; done < frames;) {
            const piece = Math.min(frames - done, player.maxFrames);
            player.render(piece);
            out.set(player.samples.subarray(0, 2 * piece), 2 * done);
            done += piece;
        }
        player.stop();
        return out;
    }
}

export class VuqPlayer {
    // An AudioWorkletNode that plays the engine's songs at the context's
    // rate, connected to the context's destination unless options.connect
    // is false. By default the player makes a context at the device's own
    // rate.
    static async create(engine, options = {}) {
        if (typeof AudioWorkletNode !== 'function') {
            throw new VuqError('this page cannot play: audio worklets need a secure page (https: or localhost)');
        }
        const owned = !options.context;
        const context = options.context ?? new AudioContext({ latencyHint: 'interactive' });
        if (context.sampleRate < MIN_RATE || context.sampleRate > MAX_RATE) {
            if (owned) context.close();
            throw new VuqError(`the audio context runs at ${context.sampleRate} Hz; vuqplay plays at ${MIN_RATE} to ${MAX_RATE} Hz`);
        }
        await context.audioWorklet.addModule(options.workletUrl ?? new URL('./vuqplay-worklet.js', import.meta.url));
        const node = new AudioWorkletNode(context, 'vuqplay', {
            numberOfInputs: 0,
            numberOfOutputs: 1,
            outputChannelCount: [2],
            processorOptions: { module: engine.module },
        });
        if (options.connect !== false) node.connect(context.destination);
        return new VuqPlayer(engine, context, node, owned);
    }

    constructor(engine, context, node, ownsContext) {
        this.engine = engine;
        this.context = context;
        this.node = node;
        this.ownsContext = ownsContext;
        this.generation = 0;
        this.startOrder = 0;
        this.timeline = [];       // audio frame, packed position: ascending
        this.startFrame = -1;     // the audio frame of the song's first tick
        this.loads = new Map();
        this.nextLoad = 0;
        this.amplificationValue = 64;
        this.channelCount = 0;
        this.channelVolumes = new Array(MOST_CHANNELS).fill(64);
        this.tempoFactorValue = 1000;
        this.stereoWidthValue = 100;
        this.pitchShiftValue = 0;
        this.channelReports = [];  // audio frame, states: ascending
        this.onerror = null;
        node.port.onmessage = (event) => this.receive(event.data);
    }

    receive(message) {
        if (message.type === 'marks') {
            if (message.generation !== this.generation) return;
            const marks = message.marks;
            if (this.startFrame < 0 && marks.length !== 0) this.startFrame = marks[0];
            for (let i = 0; i < marks.length; i += 2) this.timeline.push(marks[i], marks[i + 1]);
            // Marks older than a few seconds of sound are of no more use.
            const keepFrom = this.heardFrame() - 4 * this.context.sampleRate;
            let drop = 0;
            while (drop + 2 < this.timeline.length && this.timeline[drop + 2] <= keepFrom) drop += 2;
            if (drop !== 0) this.timeline.splice(0, drop);
        } else if (message.type === 'channels') {
            if (message.generation !== this.generation) return;
            const reports = this.channelReports;
            reports.push(message);
            // A second of reports covers any output latency.
            const keepFrom = this.heardFrame() - this.context.sampleRate;
            let drop = 0;
            while (drop + 1 < reports.length && reports[drop + 1].frame <= keepFrom) ++drop;
            if (drop !== 0) reports.splice(0, drop);
        } else if (message.type === 'loaded') {
            const pending = this.loads.get(message.id);
            this.loads.delete(message.id);
            if (pending) message.error ? pending.reject(new VuqError(message.error)) : pending.resolve();
        } else if (message.type === 'failed' && this.onerror) {
            this.onerror(new VuqError(message.message));
        }
    }

    // Loads a tracker song or a module image, stopped at its start; resolves to
    // the conversion's warnings. A damaged file rejects with a VuqError
    // naming the fault, and the song loaded before stays.
    async load(song) {
        const { image, warnings } = this.engine.prepare(song);
        const channelCount = channelCountOf(image);
        const id = ++this.nextLoad;
        const done = new Promise((resolve, reject) => this.loads.set(id, { resolve, reject }));
        this.node.port.postMessage({ type: 'load', id, image }, [image.buffer]);
        await done;
        this.channelCount = channelCount;
        this.generation++;
        this.timeline = [];
        this.channelReports = [];
        this.startFrame = -1;
        return warnings;
    }

    // Plays from startOrder, starting over when it plays already; resumes
    // the context if it was suspended.
    start(startOrder = 0) {
        this.startOrder = startOrder & 0xff;
        this.generation++;
        this.timeline = [];
        this.channelReports = [];
        this.startFrame = -1;
        this.node.port.postMessage({ type: 'start', order: startOrder >>> 0, generation: this.generation });
        if (this.context.state === 'suspended') this.context.resume();
    }

    // Stops; the position stays where it was.
    stop() { this.node.port.postMessage({ type: 'stop' }); }

    // Ends the player: its node goes, and the context if the player made it.
    async close() {
        this.node.port.postMessage({ type: 'stop' });
        this.node.disconnect();
        this.node.port.close();
        if (this.ownsContext) await this.context.close();
    }

    get amplification() { return this.amplificationValue; }
    set amplification(value) {
        this.amplificationValue = checkAmplification(value);
        this.node.port.postMessage({ type: 'amplification', value });
    }

    // A channel's volume, 0 (muted) to 64 (as written), from the next
    // render; channels count from 0. The channel's commands go on acting.
    // Kept for the songs loaded later.
    setChannelVolume(channel, volume) {
        checkWhole(channel, 0, (this.channelCount || MOST_CHANNELS) - 1, 'the channel');
        checkWhole(volume, 0, 64, 'the channel volume');
        this.channelVolumes[channel] = volume;
        this.node.port.postMessage({ type: 'channelVolume', channel, volume });
    }
    channelVolume(channel) { return this.channelVolumes[checkWhole(channel, 0, MOST_CHANNELS - 1, 'the channel')]; }

    // The tempo factor in thousandths, 250 to 4000; 1000 plays the song's own.
    get tempoFactor() { return this.tempoFactorValue; }
    set tempoFactor(value) {
        this.tempoFactorValue = checkWhole(value, 250, 4000, 'the tempo factor (in thousandths)');
        this.node.port.postMessage({ type: 'tempoFactor', value });
    }

    // The pitch shift in cents, -2400 to 2400, from the next tick; 0 plays
    // every note at its own pitch.
    get pitchShift() { return this.pitchShiftValue; }
    set pitchShift(value) {
        this.pitchShiftValue = checkWhole(value, -2400, 2400, 'the pitch shift (in cents)');
        this.node.port.postMessage({ type: 'pitchShift', value });
    }

    // The stereo width in percent, 0 (mono) to 200; 100 as the song pans.
    get stereoWidth() { return this.stereoWidthValue; }
    set stereoWidth(value) {
        this.stereoWidthValue = checkWhole(value, 0, 200, 'the stereo width (in percent)');
        this.node.port.postMessage({ type: 'stereoWidth', value });
    }

    // What each channel does in the sound heard now: one record per channel
    // of the song; empty before the first sound.
    get channels() {
        const reports = this.channelReports;
        if (reports.length === 0) return [];
        const now = this.heardFrame();
        let i = reports.length - 1;
        while (i > 0 && reports[i].frame > now) --i;
        const states = reports[i].states;
        const out = [];
        for (let at = 0; at + CHANNEL_WORDS <= states.length; at += CHANNEL_WORDS) {
            out.push({
                note: states[at], instrument: states[at + 1], sample: states[at + 2], volume: states[at + 3],
                panning: states[at + 4], noteFrame: states[at + 5], level: states[at + 6],
            });
        }
        return out;
    }

    // The audio frame that the listener hears now: the context's clock less
    // the output's latency.
    heardFrame() {
        const context = this.context;
        let time = context.currentTime - (context.outputLatency || 0) - (context.baseLatency || 0);
        const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
        if (stamp && stamp.contextTime > 0 && stamp.performanceTime > 0) {
            const since = Math.max(0, (performance.now() - stamp.performanceTime) / 1000);
            time = Math.min(stamp.contextTime + since, context.currentTime);
        }
        return Math.max(0, time) * context.sampleRate;
    }

    // The order, row and sync value of the sound heard now; before the first
    // sound is heard, the first position rendered.
    get heard() {
        const timeline = this.timeline;
        if (timeline.length === 0) return { order: this.startOrder, row: 0, sync: 0 };
        const now = this.heardFrame();
        let i = timeline.length - 2;
        while (i > 0 && timeline[i] > now) i -= 2;
        return unpack(timeline[i + 1]);
    }

    // The position rendered, which runs ahead of what is heard.
    get rendered() {
        const timeline = this.timeline;
        if (timeline.length === 0) return { order: this.startOrder, row: 0, sync: 0 };
        return unpack(timeline[timeline.length - 1]);
    }
}
