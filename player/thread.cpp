#include "player/thread.h"
namespace vuq {
bool AnyThreadRunning() { return false; }  // stub
}
