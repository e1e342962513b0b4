#include "player/player_core.h"
#include "player/vuq.h"

namespace vuq {

void StartSong(SongState&, uint32_t) {}                              // stub
void StopSong(SongState&) {}                                         // stub
uint16_t SongPosition(const SongState&) { return 0; }                // stub
void RenderPcm16(SongState&, MixFrame*, int16_t*, uint32_t) {}       // stub
void ConvertToPcm16(const int32_t*, uint8_t*, uint32_t) {}           // stub

}  // namespace vuq

extern "C" {
uint32_t PlayerInit(void*, void*) { return 0; }     // stub
void PlayerClose(void) {}                           // stub
void PlayerStart(uint32_t) {}                       // stub
void PlayerStop(void) {}                            // stub
uint16_t PlayerGetPosition(void) { return 0; }      // stub
uint8_t PlayerGetSync(void) { return 0; }           // stub
void PlayerSetAmplification(uint8_t) {}             // stub
uint32_t PlayerLoad(void*) { return 0; }            // stub
void PlayerRender(int16_t*, uint32_t) {}            // stub
void PlayerGetHeard(uint16_t* position, uint8_t* sync) { *position = 0; *sync = 0; }  // stub
}
