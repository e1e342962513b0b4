#include "module/image_writer.h"

namespace vuq {

std::vector<uint8_t> WriteModuleImage(const SongDesc&) { return {}; }  // stub

}  // namespace vuq
