// libFuzzer target: any bytes read from a param.bin fill exactly one record, zero past what was there, and count as
// whole only when the record's full size was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/savedata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly one record: AddressSanitizer reports any write past it.
    std::vector<unsigned char> record(savedata_param_size, 0xEE);
    const bool whole = savedata_param_from_bytes(data, size, record.data());
    if (whole != (size >= savedata_param_size)) std::abort();
    const size_t kept = size < savedata_param_size ? size : savedata_param_size;
    if (kept && std::memcmp(record.data(), data, kept) != 0) std::abort();
    for (size_t i = kept; i < savedata_param_size; ++i)
        if (record[i] != 0) std::abort();
    return 0;
}
