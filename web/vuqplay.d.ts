// vuqplay in the browser: types of vuqplay.js.
//
// Songs are tracker files (XM, MOD, S3M, IT) or module images (.vuq), handed
// over as their bytes.
// Offline, sound is interleaved 16-bit stereo at 44100 Hz unless another
// rate is asked for, the very samples of the native player; a VuqPlayer
// plays at its audio context's rate.

/** The output rate of offline renders unless one is asked for: 44100
 *  frames a second. */
export const FRAME_RATE: 44100;

/** A song that was refused, or a player that could not be made; `message`
 *  names the fault ("pattern 0: packed data ends 153 bytes past the end of
 *  the file"). */
export class VuqError extends Error {
    name: 'VuqError';
}

export type SongBytes = ArrayBuffer | ArrayBufferView;

/** Order, row and sync value (each 0..255) of a point in the song. */
export interface SongPosition {
    order: number;
    row: number;
    sync: number;
}

export interface RenderOptions {
    /** Frames to render; by default the song's first pass, up to where it
     *  would start again (at most ten minutes). */
    frames?: number;
    /** The order to start at, 0..255; default 0. */
    startOrder?: number;
    /** Output level 0..255, 64 normal; default 64. */
    amplification?: number;
    /** Output frames a second, 8000..192000; default 44100. The song keeps
     *  its pitch and its time in seconds. RangeError outside that. */
    rate?: number;
}

/** The compiled player: converts songs and renders them offline on the
 *  page's thread, and hands its module to players. */
export class VuqEngine {
    /** Compiles vuqplay.wasm, by default the one beside vuqplay.js. */
    static create(options?: { wasmUrl?: string | URL }): Promise<VuqEngine>;
    readonly module: WebAssembly.Module;
    /** Converts a tracker song or checks a module image. Throws VuqError. */
    prepare(song: SongBytes): { image: Uint8Array; warnings: string[] };
    /** The frames of the first pass from startOrder at 44100 Hz. Throws
     *  VuqError. */
    songFrames(song: SongBytes, startOrder?: number): number;
    /** Renders offline: 2 x frames samples, left first, byte for byte what
     *  `vuqplay render` writes after its WAV header. Throws VuqError. */
    render(song: SongBytes, options?: RenderOptions): Int16Array;
}

export interface PlayerOptions {
    /** A context at any rate from 8000 to 192000 Hz; by default the player
     *  makes one at the device's own rate. */
    context?: AudioContext;
    /** Connect the node to the context's destination; default true. */
    connect?: boolean;
    /** Where vuqplay-worklet.js is; by default beside vuqplay.js. */
    workletUrl?: string | URL;
}

/** What one channel does in the sound heard. */
export interface ChannelState {
    /** The note sounding, 1..96 (1..120 in IT songs; 1 is C-0, 49 C-4); 0 while silent. */
    note: number;
    /** Its instrument and the instrument's sample, from 1; 0 while silent. */
    instrument: number;
    sample: number;
    /** After envelopes, fade-out and global volume: 64 full, up to 127. */
    volume: number;
    /** After the panning envelope: 0 left, 128 centre, 255 right. */
    panning: number;
    /** The song frame at which the note began. */
    noteFrame: number;
    /** The channel's peak output over the tick heard, 0..32767, after its
     *  channel volume. */
    level: number;
}

/** A song playing through an AudioWorklet: the worklet renders each
 *  128-frame quantum with its own instance of the player, allocating
 *  nothing. */
export class VuqPlayer {
    /** Adds the worklet to the context and makes its node, which plays at
     *  the context's rate. Throws VuqError for a context outside 8000..192000
     *  Hz, and where audio worklets are not available (pages that are not
     *  https: or localhost). */
    static create(engine: VuqEngine, options?: PlayerOptions): Promise<VuqPlayer>;
    readonly engine: VuqEngine;
    readonly context: AudioContext;
    /** The node that carries the sound, for analysers and gain nodes. */
    readonly node: AudioWorkletNode;
    /** The audio frame of the current start's first tick; -1 before it. */
    readonly startFrame: number;
    /** Called when the worklet could not make its player. */
    onerror: ((error: VuqError) => void) | null;
    /** Loads a song, stopped at its start; resolves to what the
     *  conversion left out. A damaged file rejects with a VuqError and
     *  leaves the song loaded before as it was. */
    load(song: SongBytes): Promise<string[]>;
    /** Plays from startOrder (default 0), all channels cleared, starting
     *  over when it plays already; resumes a suspended context. */
    start(startOrder?: number): void;
    /** Stops; the position stays. */
    stop(): void;
    /** Ends the player: disconnects its node, and closes the context if
     *  the player made it. */
    close(): Promise<void>;
    /** Output level 0..255, 64 normal; takes effect from the next tick.
     *  RangeError outside that. */
    amplification: number;
    /** Sets a channel's volume, 0 (muted) to 64 (as written), from the
     *  next render; channels count from 0, below the song's channel count.
     *  The channel's commands go on acting. Kept for later songs.
     *  RangeError outside the ranges. */
    setChannelVolume(channel: number, volume: number): void;
    /** A channel's volume as set. */
    channelVolume(channel: number): number;
    /** The song's channel count; 0 before a song is loaded. */
    readonly channelCount: number;
    /** Tempo factor in thousandths, 250..4000, 1000 the song's own; from
     *  the next tick. RangeError outside that. */
    tempoFactor: number;
    /** Pitch shift in cents, -2400..2400, 0 each note's own pitch; from
     *  the next tick. RangeError outside that. */
    pitchShift: number;
    /** Stereo width in percent, 0 (mono) to 200, 100 as the song pans;
     *  from the next render. RangeError outside that. */
    stereoWidth: number;
    /** Each channel's state in the sound heard now; empty before the first
     *  sound. */
    readonly channels: ChannelState[];
    /** The position and sync value of the sound heard now: the audio
     *  clock less the output's latency. Before the first sound is heard,
     *  the first position rendered. */
    readonly heard: SongPosition;
    /** The position rendered, ahead of what is heard. */
    readonly rendered: SongPosition;
    /** The audio frame being heard now. */
    heardFrame(): number;
}
