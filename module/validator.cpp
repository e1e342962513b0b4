#include "module/validator.h"

namespace vuq {

std::string ValidateModule(const uint8_t*, size_t) { return {}; }  // stub

}  // namespace vuq
