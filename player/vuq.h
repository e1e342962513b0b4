/* vuqplay: the calling interface of the player.
 *
 * A C header: C and C++ programs include it alike. All operations are
 * called from one control thread; the player renders on a thread of its
 * own (the feeder thread) or, through the pull API, on the caller's.
 *
 * The image: the caller owns the ModuleImage bytes. The player decodes them
 * in place, so they must be writable, and they must stay where they are and
 * otherwise untouched until PlayerClose has returned (or, with the pull API,
 * for as long as the player renders from them).
 */
#ifndef VUQ_H
#define VUQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the image, opens the sound output (silent mode when no device can
 * be had) and starts the feeder thread. Returns 0xFFFFFFFF on success and 0
 * on failure. */
uint32_t PlayerInit(void* window, void* image);

/* Ends the feeder thread (waiting up to 1000 ms) and releases the device. */
void PlayerClose(void);

/* Starts playback at startOrder; ignored while playing. */
void PlayerStart(uint32_t startOrder);

/* Stops playback; the position is kept. */
void PlayerStop(void);

/* The position rendered: order in the high byte, row in the low byte. */
uint16_t PlayerGetPosition(void);

/* The parameter of the last sync command played; 0 after a start. */
uint8_t PlayerGetSync(void);

/* Output level; 64 is normal, 0 silences every channel. */
void PlayerSetAmplification(uint8_t value);

/* The pull API, for hosts that play the sound themselves.
 *
 * PlayerLoad loads the image into the player with no device and no thread;
 * returns 0xFFFFFFFF on success, 0 for an image that cannot play. Then
 * PlayerStart, PlayerStop, PlayerGetPosition, PlayerGetSync and
 * PlayerSetAmplification work as above, and PlayerRender renders
 * frameCount frames of interleaved 16-bit stereo (left first, clamped to
 * +-32500) at 44100 Hz into samples, advancing the song by as much: the
 * samples the sound stream would carry. Not to be mixed with PlayerInit. */
uint32_t PlayerLoad(void* image);
void PlayerRender(int16_t* samples, uint32_t frameCount);

/* The position and sync value of the sound the device is playing now, as
 * opposed to PlayerGetPosition, which runs up to one ring turn ahead. */
void PlayerGetHeard(uint16_t* position, uint8_t* sync);

#ifdef __cplusplus
}
#endif

#endif /* VUQ_H */
