// The reader of a save's param.bin bytes, apart from the module so that it can be fuzzed alone.
#include <algorithm>
#include <cstring>

#include "runtime/savedata.h"

bool savedata_param_from_bytes(const void* bytes, size_t size, void* record) {
    std::memset(record, 0, savedata_param_size);
    if (bytes) std::memcpy(record, bytes, std::min(size, savedata_param_size));
    return size >= savedata_param_size;
}
