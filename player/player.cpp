#include "player/vuq.h"

extern "C" {
uint32_t PlayerInit(void*, void*) { return 0; }     // stub
void PlayerClose(void) {}                           // stub
void PlayerGetHeard(uint16_t* position, uint8_t* sync) { *position = 0; *sync = 0; }  // stub
}
