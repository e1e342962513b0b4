/* vuqplay: the calling interface of the player.
 *
 * A C header: C and C++ programs include it alike, installed as <vuq/vuq.h>
 * beside the static library libvuq (CMake: find_package(vuq) and the target
 * vuq::vuq; pkg-config: vuq). There is one player per process. All operations are called from one control thread; the player
 * renders on a thread of its own (the feeder thread) or, through the pull
 * API, on the caller's. No operation allocates, and none but PlayerInit and
 * PlayerClose waits for anything longer than one render.
 *
 * The image: the caller owns the ModuleImage bytes. The player decodes them
 * in place, so they must be writable, and they must stay where they are and
 * otherwise untouched until PlayerClose has returned (or, with the pull API,
 * for as long as the player renders from them). The player does not check
 * an image beyond its magic: hand it only images that the converter wrote or
 * that the validator accepted (vuq::ValidateModule in <vuq/validator.h>, a
 * C++ header, given the image's size).
 *
 * Positions are 16 bits: the order index in the high byte, the row in the
 * low byte, each cut to its low 8 bits.
 */
#ifndef VUQ_H
#define VUQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the image, opens the sound output and starts the feeder thread,
 * which from then on renders the song by itself. window: a handle for the
 * sound device, may be null. image: the ModuleImage.
 *
 * Returns 0xFFFFFFFF on success. When no sound device can be had the
 * player runs silently and still succeeds: the song clock keeps going.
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
 * the first rendered sound it reports the first position rendered. In silent
 * mode, after PlayerClose and with the pull API it equals PlayerGetPosition
 * and PlayerGetSync. Either pointer may be null. Control thread, never
 * waits. */
void PlayerGetHeard(uint16_t* position, uint8_t* sync);

#ifdef __cplusplus
}
#endif

#endif /* VUQ_H */
