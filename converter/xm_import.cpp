#include "converter/xm_import.h"

namespace vuq {

bool IsXmFile(std::span<const uint8_t>) { return false; }  // stub
XmImport ConvertXm(std::span<const uint8_t>) { return {{}, "XM import is not built yet", {}}; }  // stub

}  // namespace vuq
