/* vuqplay: the calling interface of the player.
 *
 * A C header: C and C++ programs include it alike, installed as <vuq/vuq.h>
 * beside the static library libvuq (CMake: find_package(vuq) and the target
 * vuq::vuq; pkg-config: vuq). The Player* calls drive the one static
 * player of the process, which has the sound device; the VuqPlayer* calls
 * drive caller-owned players, any number of them, rendered by the host.
 * The static player's operations are called from one control thread; it
 * renders on a thread of its own (the feeder thread) or, through the pull
 * API, on the caller's. No operation allocates (VuqValidate aside, for its
 * message), and none but PlayerInit and PlayerClose waits for anything
 * longer than one render.
 *
 * The image: the caller owns the ModuleImage bytes. The player decodes them
 * in place, so they must be writable, and they must stay where they are and
 * otherwise untouched until PlayerClose has returned (or, with the pull API,
 * for as long as the player renders from them). The player does not check
 * an image beyond its magic: hand it only images that the converter wrote or
 * that the validator accepted (VuqValidate below, or vuq::ValidateModule in
 * <vuq/validator.h>, a C++ header), given the image's size.
 *
 * Positions are 16 bits: the order index in the high byte, the row in the
 * low byte, each cut to its low 8 bits.
 */
#ifndef VUQ_H
#define VUQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the image, opens the sound output and starts the feeder thread,
 * which from then on renders the song by itself. window: a handle for the
 * sound device, may be null. image: the ModuleImage.
 *
 * Returns 0xFFFFFFFF on success. When no sound device can be had the
 * player runs silently and still succeeds: the song clock keeps going, about
 * 1.86 times faster than real time (see silent mode below).
 * Returns 0, with no thread started and no device kept open, for an image
 * whose magic is wrong, for a sound device that opens but then fails to set
 * up, and while a feeder thread of an earlier PlayerInit still runs. After
 * a failure the control operations still answer on whatever was loaded, but
 * nothing renders. Control thread; opens the device, so it may take a while. */
uint32_t PlayerInit(void* window, void* image);

/* Ends the feeder thread, waiting up to 1000 ms for it, and releases the
 * device. A thread that has not ended by then releases the device itself
 * when it ends; until it has, PlayerInit and PlayerLoad refuse. Call once
 * per PlayerInit; the song state stays readable. Control thread. */
void PlayerClose(void);

/* Starts playback at startOrder: the song's start values, all channels
 * cleared, the header's panning. An order beyond the song's last plays from
 * its restart order (the position shows startOrder until the first row).
 * Ignored while playing, and for a song without orders or channels. Keeps
 * the amplification. Control thread; bounded: if a render that began before
 * a PlayerStop is still running, waits for it to end (a few milliseconds at
 * most) before it clears anything. */
void PlayerStart(uint32_t startOrder);

/* Stops playback; the position, the channels and the tick timing are kept.
 * The sound stream goes on and carries silence. Control thread, never waits. */
void PlayerStop(void);

/* The position rendered. It runs ahead of what is heard by up to one turn of
 * the device's ring (371.5 ms); see PlayerGetHeard. The order and row may
 * come from adjacent ticks. Control thread, never waits. */
uint16_t PlayerGetPosition(void);

/* The parameter of the latest sync command rendered; 0 after a start.
 * Control thread, never waits. */
uint8_t PlayerGetSync(void);

/* Output level: 64 is normal, 0 silences every channel; values up to 127 are
 * meaningful. Takes effect from the next tick. Control thread, never waits. */
void PlayerSetAmplification(uint8_t value);

/* The pull API, for hosts that play the sound themselves.
 *
 * PlayerLoad loads the image into the player with no device and no thread.
 * Returns 0xFFFFFFFF on success, 0 for an image whose magic is wrong (the
 * song is then empty and never starts) and while a feeder thread still runs.
 * Then PlayerStart, PlayerStop, PlayerGetPosition, PlayerGetSync and
 * PlayerSetAmplification work as above, and PlayerRender renders frameCount
 * frames of interleaved 16-bit stereo (left first, clamped to +-32500) at
 * 44100 Hz into samples (2 x frameCount values), advancing the song by
 * exactly as much: the very samples the sound stream would carry. Silence
 * while stopped; nothing is written while no song is loaded. Any frame
 * count; the work is proportional to it and to the voices sounding.
 *
 * PlayerRender allocates, locks and waits for nothing, so it may run in an
 * audio callback. Call it on one thread at a time. While it may be running
 * on another thread, PlayerStop, PlayerGetPosition, PlayerGetSync,
 * PlayerGetHeard and PlayerSetAmplification are safe, but PlayerStart is
 * not: start before the device runs, or hold the device's lock around it
 * (SDL_LockAudioDevice), so that no render mixes the channels it clears.
 * Not to be mixed with PlayerInit: close the player first. */
uint32_t PlayerLoad(void* image);
void PlayerRender(int16_t* samples, uint32_t frameCount);

/* The position and sync value of the sound the device is playing now, as
 * opposed to PlayerGetPosition, which runs up to one ring turn ahead: use it
 * to sync visuals to what is heard. Exact to within the sound device's own
 * buffer (1024 frames, about 23 ms, which the player cannot see into) and
 * the player's write grain of 8 frames. Before the device has played past
 * the first rendered sound it reports the first position rendered. While a
 * device that went away is away (see below) it follows the song clock, one
 * ring turn behind PlayerGetPosition, where the sound would have been. In
 * silent mode, after PlayerClose and with the pull API it equals
 * PlayerGetPosition and PlayerGetSync. Either pointer may be null. Control
 * thread, never waits. */
void PlayerGetHeard(uint16_t* position, uint8_t* sync);

/* What one channel is doing: VuqPlayerGetChannels and PlayerGetChannels
 * fill one record per channel of the song. */
typedef struct VuqChannelState {
    uint8_t note;        /* the note sounding, 1..96 (1..120 in IT songs; 1 is C-0, 49 C-4); 0 while silent */
    uint8_t instrument;  /* its instrument, from 1; 0 while silent */
    uint8_t sample;      /* the instrument's sample it plays, from 1; 0 while silent */
    uint8_t volume;      /* after envelopes, fade-out and global volume: 64 is full, up to 127 with amplification */
    uint8_t panning;     /* after the panning envelope: 0 left, 128 centre, 255 right */
    uint8_t reserved[3];
    uint32_t noteFrame;  /* the song frame at which the current note began (the clock of VuqPlayerGetFrame) */
    uint32_t level;      /* the channel's peak output over a tick, on the 16-bit scale (0..32767) */
} VuqChannelState;

/* Controls of the static player, as for caller-owned players below
 * (VuqPlayerSetChannelVolume and the rest), on the song that the latest
 * PlayerInit or PlayerLoad loaded; each returns 1, or 0 changing nothing
 * for a value out of range or before a song is loaded. The static player
 * renders at 44100 Hz always. Control thread, never wait; a store each. */
uint32_t PlayerSetChannelVolume(uint32_t channel, uint32_t volume);
uint32_t PlayerSetTempoFactor(uint32_t thousandths);
uint32_t PlayerSetPitchShift(int32_t cents);
uint32_t PlayerSetStereoWidth(uint32_t percent);

/* Fills up to `capacity` records with the state of the song's channels as
 * rendered, which runs ahead of what is heard as PlayerGetPosition does,
 * the level over the latest whole tick; returns the song's channel count
 * (0 before a song is loaded). The first call switches the meters on:
 * until then the player pays nothing for them, and the records stay zero
 * until a tick has been rendered since. channels may be null to ask the
 * count. Control thread, never waits; reads 3 words a channel. */
uint32_t PlayerGetChannels(VuqChannelState* channels, uint32_t capacity);

/* Silent mode: where no sound device can be had, PlayerInit still succeeds
 * and the feeder thread keeps the song clock going without sound. Each of
 * its passes sleeps 25 ms and then renders 2048 frames (46.4 ms of sound)
 * that go nowhere, so the song runs about 1.86 times faster than it would
 * sound: a host that follows PlayerGetPosition in silent mode sees rows go
 * by at that pace. Hosts that need the song's own time without a device
 * use a caller-owned player below and count the frames they render.
 *
 * A sound device that goes away while the player runs (its sound server
 * ended, it was unplugged, or it simply stopped taking sound for a quarter
 * of a second) is given up, and the song goes on without sound at the pace
 * of real time, so that positions and sync values keep the time they would
 * have sounded at. The feeder tries to open a device again at most once a
 * second, on a thread of its own, so that an open that hangs holds up
 * nothing; once one opens, the sound goes on from where the song has come
 * to, heard one ring turn later. PlayerClose still returns within its
 * second. */

/* Caller-owned players.
 *
 * Any number of independent players, each a VuqPlayer record that the
 * caller owns (static, on the heap or inside its own objects; the library
 * allocates nothing): a game plays its music and a jingle at once through
 * two of them and adds their samples. They have no device and no thread of
 * their own: the host renders each one (VuqPlayerRender) from its audio
 * callback or wherever it wants the sound, the pull route. The one device
 * and feeder thread of the process stay with the static player of
 * PlayerInit; the two kinds may be used side by side.
 *
 * The record is VUQ_PLAYER_SIZE bytes, 8-byte aligned; VuqPlayerSize()
 * returns the size this library needs (never more than VUQ_PLAYER_SIZE), so
 * that a host reaching the library through another language (WebAssembly)
 * may hand over that many 8-byte aligned bytes instead. Its contents are
 * the library's: the caller neither reads nor copies them. A record is
 * ready once VuqPlayerLoad has returned; the calls below take a record that
 * went through VuqPlayerLoad, loaded or refused.
 *
 * Threads: each record is used from one control thread. VuqPlayerRender may
 * run on another thread (an audio callback); while it may, VuqPlayerStart,
 * VuqPlayerStop, VuqPlayerGetPosition, VuqPlayerGetSync, VuqPlayerGetFrame,
 * VuqPlayerGetHeard and VuqPlayerSetAmplification are safe, but
 * VuqPlayerLoad, VuqPlayerSeek, VuqPlayerSeekTime and VuqPlayerMeasure are
 * not: call them before the device runs, or hold its lock around them
 * (SDL_LockAudioDevice). Different records never share anything, so each
 * may render on a thread of its own.
 *
 * Times are in frames of the player's output rate: 44100 frames a second
 * unless it was loaded at another (VuqPlayerLoadAtRate). */
#define VUQ_PLAYER_SIZE 65536

typedef struct VuqPlayer {
    uint64_t opaque[VUQ_PLAYER_SIZE / 8];
} VuqPlayer;

/* The bytes of a VuqPlayer that this library uses. Any thread, constant. */
uint32_t VuqPlayerSize(void);

/* Loads the image into the player: stopped, at order 0, amplification 64.
 * The image is the caller's, as for PlayerInit: writable, in place and
 * otherwise untouched while the player uses it; validate images from
 * outside first (VuqValidate). Two players may load the same image. Returns
 * 0xFFFFFFFF on success and 0 for a null image or a wrong magic; the player
 * then holds an empty song that never starts and renders silence. Control
 * thread; clears the record (about 62 KB) and decodes delta-coded samples
 * on the image's first load, in time proportional to the sample data. */
uint32_t VuqPlayerLoad(VuqPlayer* player, void* image);

/* Loads as VuqPlayerLoad does, for output at frameRate frames a second,
 * 8000 to 192000: the rate is chosen at load and kept until the next load.
 * Renders, VuqPlayerGetFrame, the seeks, VuqPlayerMeasure, the position
 * heard and the channel states all count frames of that rate; a tick lasts
 * 2.5 s over the tempo in frames of it, the fraction carried, and every
 * note keeps its pitch. At 44100 it is VuqPlayerLoad, sample for sample.
 * Returns 0 and leaves the record untouched for a rate out of range. Same
 * thread and cost as VuqPlayerLoad; rendering costs in proportion to the
 * rate. */
uint32_t VuqPlayerLoadAtRate(VuqPlayer* player, void* image, uint32_t frameRate);

/* The player's output rate, frames a second. Any thread, constant. */
uint32_t VuqPlayerRate(const VuqPlayer* player);

/* Starts playback at row `row` of order `startOrder`, with the song's start
 * values and all channels cleared, as PlayerStart does; PlayerStart(order)
 * is VuqPlayerStart on order, row 0. An order beyond the song's last plays
 * from the restart order; a row beyond the pattern's last enters row 0. The
 * position shows order and row until the first tick. Ignored while
 * playing. Resets the player's frame count to 0. Control thread; bounded,
 * waits at most for a render that began before a stop to end. */
void VuqPlayerStart(VuqPlayer* player, uint32_t startOrder, uint32_t row);

/* Stops playback, keeping the position; renders give silence from then on.
 * Control thread, never waits. */
void VuqPlayerStop(VuqPlayer* player);

/* Renders frameCount frames of interleaved 16-bit stereo (left first,
 * clamped to +-32500) at the player's rate into samples (2 x frameCount
 * values) and advances the song by as much: at 44100 Hz the very samples
 * PlayerRender would give for the same song and calls. Silence while stopped or with no song. Any
 * frame count; work proportional to it and to the voices sounding; no
 * allocation, lock or wait, so it may run in an audio callback. One
 * thread at a time per player. */
void VuqPlayerRender(VuqPlayer* player, int16_t* samples, uint32_t frameCount);

/* The position rendered (order in the high byte, row in the low byte), the
 * latest sync value rendered, and the song frames rendered since the latest
 * start or seek (the song clock; it stands still while stopped). Any
 * thread, never waits. */
uint16_t VuqPlayerGetPosition(const VuqPlayer* player);
uint8_t VuqPlayerGetSync(const VuqPlayer* player);
uint32_t VuqPlayerGetFrame(const VuqPlayer* player);

/* Output level: 64 is normal, 0 silences the player. Takes effect from the
 * next tick. Any thread, never waits. */
void VuqPlayerSetAmplification(VuqPlayer* player, uint8_t value);

/* Renders as VuqPlayerRender does, as 32-bit floats: the same mix before
 * the 16-bit clamp, 1.0 for 32768 and nothing clamped, for hosts that mix
 * in float. Same thread and cost as VuqPlayerRender, plus one conversion a
 * sample. */
void VuqPlayerRenderFloat(VuqPlayer* player, float* samples, uint32_t frameCount);

/* Controls, for games and demos. Each returns 1, or 0 and changes nothing
 * for a value out of range or a player without a song. They are kept
 * through starts, seeks and measures, and apply to the skipped part of a
 * seek and to the measured length (the tempo factor changes both). Control
 * thread, safe while a render runs; never wait: each is a store that the
 * render reads.
 *
 * Channel volume: channel counted from 0 below the song's channel count,
 * volume 0 (muted) to 64 (as written, the default); from the next render.
 * The channel's commands still act while it is turned down (its global
 * volume and tempo commands, its memories), so that turning it back up
 * sounds as if it had played all along. Costs nothing at 64 and 0; between
 * them one multiply per voice and run of the mixer. */
uint32_t VuqPlayerSetChannelVolume(VuqPlayer* player, uint32_t channel, uint32_t volume);

/* Tempo factor in thousandths, 250 (a quarter) to 4000 (four times); 1000,
 * the default, plays the song's own tempo exactly. From the next tick, whose
 * length it divides; the work per second of song is the same, so four
 * times the tempo costs four times the tick engine's share. */
uint32_t VuqPlayerSetTempoFactor(VuqPlayer* player, uint32_t thousandths);

/* Pitch shift in cents, -2400 to 2400 (two octaves either way); 0, the
 * default, plays every note at its own pitch exactly, and 1200 an octave
 * higher exactly. From the next tick; the tempo stays. Costs two multiplies
 * per voice and tick when not 0, and higher notes read more sample values. */
uint32_t VuqPlayerSetPitchShift(VuqPlayer* player, int32_t cents);

/* Stereo width in percent: 100 (the default) as the song pans, 0 mono
 * (left equals right), up to 200 pushing the sides apart, held to the
 * mixer's range. From the next render; costs a few multiplies per voice
 * and run when not 100. */
uint32_t VuqPlayerSetStereoWidth(VuqPlayer* player, uint32_t percent);

/* Fills up to `capacity` records with the state of the song's channels in
 * the sound that was rendered framesQueued frames before the newest frame,
 * as VuqPlayerGetHeard does for the position: the tick heard then, with
 * the channel's peak level over that tick. Returns the song's channel
 * count (0 without a song); channels may be null to ask only that. Covers
 * 16 ticks back for a 64-channel song, 32 for a 32-channel one, up to 255
 * for songs of 4 channels or fewer; further back it gives the oldest it
 * has.
 *
 * The first call switches the record on: a host that never asks pays
 * nothing, and the records stay zero until a tick has been rendered since.
 * From then on every render notes each channel at every tick and measures
 * four sample values a voice and chunk, about 2 to 3 percent of the
 * render's instructions.
 * Control thread, or any thread while no load, seek or measure runs; never
 * waits; reads 3 words a channel and at most 256 tick starts. */
uint32_t VuqPlayerGetChannels(VuqPlayer* player, uint32_t framesQueued, VuqChannelState* channels,
                              uint32_t capacity);

/* The position and sync value of the sound that was rendered framesQueued
 * frames before the newest rendered frame: a pull host passes the frames
 * that its device still holds ahead of the speaker (for SDL, about the
 * device's buffer size) and gets the position heard now. Covers about two
 * and a half seconds back at the fastest tempo (256 changes of position);
 * further back it gives the oldest it has. Either pointer may be null. Any
 * thread, never waits; reads up to 256 entries. */
void VuqPlayerGetHeard(const VuqPlayer* player, uint32_t framesQueued, uint16_t* position, uint8_t* sync);

/* Seeks to the first time the song, played from the start (order 0, row 0,
 * as VuqPlayerStart(player, 0, 0)), reaches row `row` of order `order` in its
 * first pass. The player then holds exactly the state that playing up to
 * there would have left: the next render gives the frames a render from
 * the start gives from that point on, bit for bit, and the position shows
 * that row. Returns 1. When the first pass never plays that row (an order
 * beyond the song, a row that jumps skip), returns 0 and starts there
 * directly, as VuqPlayerStart(player, order, row). Either way the player
 * is playing afterwards, as after a start (a pull host pauses by not
 * rendering). Amplification is kept and applies to the skipped part too. Control thread, not while a render may run. Cost: the
 * tick engine over the first pass up to that row (fast: no mixing), then as
 * VuqPlayerSeekTime to the row's first frame. */
uint32_t VuqPlayerSeek(VuqPlayer* player, uint32_t order, uint32_t row);

/* Seeks to song frame `frame`, counted from the start (order 0, row 0): the
 * song's state and clock as if it had played from the start up to there,
 * the song repeating as it does when played. The next render begins with
 * that frame, bit for bit as a render from the start; the position and
 * sync value are those of the tick that frame lies in. The player is
 * playing afterwards. Does nothing for a player without a song. Control
 * thread, not while a render may run. Cost: renders the skipped frames without output, from where the
 * player stands when it started at order 0 row 0 and has not passed the
 * frame yet, else from the start, at the mixer's speed: for the built-in
 * song (4 channels) about 0.2 ms per second skipped; more voices cost
 * proportionally more. */
void VuqPlayerSeekTime(VuqPlayer* player, uint32_t frame);

/* The song's length and loop point, from a walk of its first pass. */
typedef struct VuqSongLength {
    uint32_t frames;     /* the first pass: frames until the song starts over, at most 10 minutes */
    uint32_t loopFrame;  /* the frame of the first pass at which the second pass goes on; frames when none */
    uint32_t loopOrder;  /* the order and row at which the second pass begins */
    uint32_t loopRow;
    uint32_t flags;      /* VUQ_SONG_ENDS, VUQ_SONG_LOOPS */
} VuqSongLength;

/* The first pass ends within the 10 minutes (else frames is the limit). */
#define VUQ_SONG_ENDS 1u
/* The second pass goes on with a row that the first pass played, at
 * loopFrame: the song loops over [loopFrame, frames). Without it the second
 * pass plays rows that the first did not (it began at a later order than
 * the restart order), or the walk hit the limit. */
#define VUQ_SONG_LOOPS 2u

/* Measures the loaded song's first pass from row 0 of startOrder, as
 * `vuqplay render` does for its default length. Leaves the player as
 * VuqPlayerLoad leaves it (stopped, at order 0), keeping the
 * amplification; to measure a song while it plays, load the same image
 * into a second VuqPlayer and measure there. Returns 1, or 0 and a zeroed
 * *length for a player without a song. Control thread, not while a render
 * may run. Cost: the tick engine over the first pass, twice at most, with
 * no mixing: for the built-in song under a millisecond per minute of song. */
uint32_t VuqPlayerMeasure(VuqPlayer* player, uint32_t startOrder, VuqSongLength* length);

/* Checks an untrusted image of `size` bytes, as vuq::ValidateModule does:
 * returns 1 for an image that is safe to play, else 0 with the first fault
 * in words ("pattern 3, row 12: entry for channel 5, but the song has 4
 * channels") in message. The message is always terminated and cut to
 * capacity - 1 bytes; message may be null when capacity is 0. 256 bytes
 * hold any message whole. Any thread; reads the whole image once and
 * allocates for the message's text only. */
uint32_t VuqValidate(const void* bytes, size_t size, char* message, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* VUQ_H */
