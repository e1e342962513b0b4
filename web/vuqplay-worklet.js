// The audio worklet that plays the song: it renders each quantum the audio
// thread asks for with its own instance of the player and tells the page,
// a few times a second, at which audio frame the position changed.
//
// Nothing here allocates while it renders; messages come and go between
// quanta, and the marks go out in batches.
import { CHANNEL_WORDS, MOST_CHANNELS, WasmPlayer } from './vuqplay-core.js';

const MARK_CAPACITY = 4096;       // pairs of audio frame and position
const QUANTA_PER_REPORT = 4;      // about 12 ms at 128 frames a quantum

class VuqProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.player = null;
        this.queue = [];
        this.generation = 0;
        this.pending = new Float64Array(2 * MARK_CAPACITY);
        this.pendingCount = 0;
        this.quanta = 0;
        // The host's controls, given again to every song loaded.
        this.channelVolumes = new Uint8Array(MOST_CHANNELS).fill(64);
        this.tempoFactor = 1000;
        this.stereoWidth = 100;
        this.pitchShift = 0;
        this.port.onmessage = (event) => {
            if (this.player) this.handle(event.data);
            else this.queue.push(event.data);
        };
        WasmPlayer.instantiate(options.processorOptions.module).then(
            (player) => {
                // The songs play at the context's own rate.
                player.setRate(sampleRate);
                this.player = player;
                for (const message of this.queue) this.handle(message);
                this.queue = null;
            },
            (error) => this.port.postMessage({ type: 'failed', message: String(error && error.message || error) }));
    }

    handle(message) {
        const player = this.player;
        switch (message.type) {
            case 'load':
                try {
                    player.load(message.image);
                    this.applyControls();
                    this.pendingCount = 0;
                    this.port.postMessage({ type: 'loaded', id: message.id });
                } catch (error) {
                    this.port.postMessage({ type: 'loaded', id: message.id, error: error.message });
                }
                break;
            case 'start':
                player.stop();  // a start while playing starts over
                player.start(message.order);
                this.generation = message.generation;
                this.pendingCount = 0;
                break;
            case 'stop':
                player.stop();
                break;
            case 'amplification':
                player.setAmplification(message.value);
                break;
            case 'channelVolume':
                this.channelVolumes[message.channel] = message.volume;
                player.setChannelVolume(message.channel, message.volume);
                break;
            case 'tempoFactor':
                this.tempoFactor = message.value;
                player.setTempoFactor(message.value);
                break;
            case 'stereoWidth':
                this.stereoWidth = message.value;
                player.setStereoWidth(message.value);
                break;
            case 'pitchShift':
                this.pitchShift = message.value;
                player.setPitchShift(message.value);
                break;
        }
    }

    applyControls() {
        const player = this.player;
        for (let c = 0; c < MOST_CHANNELS; ++c) player.setChannelVolume(c, this.channelVolumes[c]);
        player.setTempoFactor(this.tempoFactor);
        player.setStereoWidth(this.stereoWidth);
        player.setPitchShift(this.pitchShift);
    }

    process(inputs, outputs) {
        const output = outputs[0];
        const left = output[0];
        const right = output.length > 1 ? output[1] : null;
        const player = this.player;
        if (!player || !left) return true;

        const frames = left.length;
        for (let done = 0; done < frames;) {
            const piece = Math.min(frames - done, player.maxFrames);
            const markCount = player.renderFloat(piece);
            const samples = player.floatSamples;
            for (let i = 0; i < piece; ++i) {
                left[done + i] = samples[2 * i];
                if (right) right[done + i] = samples[2 * i + 1];
            }
            const marks = player.marks;
            for (let m = 0; m < markCount && this.pendingCount < MARK_CAPACITY; ++m) {
                this.pending[2 * this.pendingCount] = currentFrame + done + marks[2 * m];
                this.pending[2 * this.pendingCount + 1] = marks[2 * m + 1];
                ++this.pendingCount;
            }
            done += piece;
        }
        if (++this.quanta >= QUANTA_PER_REPORT) {
            if (this.pendingCount !== 0) {
                this.port.postMessage({
                    type: 'marks',
                    generation: this.generation,
                    marks: this.pending.slice(0, 2 * this.pendingCount),
                });
                this.pendingCount = 0;
            }
            // What each channel does at the quantum's last frame.
            const count = player.channels(0);
            if (count !== 0) {
                this.port.postMessage({
                    type: 'channels',
                    generation: this.generation,
                    frame: currentFrame + frames - 1,
                    states: player.channelStates.slice(0, CHANNEL_WORDS * count),
                });
            }
            this.quanta = 0;
        }
        return true;
    }
}

registerProcessor('vuqplay', VuqProcessor);
