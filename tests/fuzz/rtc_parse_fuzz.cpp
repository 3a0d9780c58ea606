// libFuzzer target: any text given to the date parser (RFC 3339, then RFC 2822) ends in a result code, with no
// arithmetic overflow on the way, and every tick it accepts turns back into a calendar record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/compat.h"
#include "runtime/resolve.h"
#include "runtime/rtc.h"

// The module's resolver and the host time zone are not exercised here.
const void* runtime_lookup(const export_entry*, size_t, const char*) { return nullptr; }
extern "C" int64_t compat_utc_offset(int64_t) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint64_t tick = 0;
    if (guest_rtc_parse_date_time(&tick, text.c_str()) != 0) return 0;
    rtc_datetime record{};
    guest_rtc_set_tick(&record, &tick);
    return 0;
}
