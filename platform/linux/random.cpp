#include "platform/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace platform {

int random_bytes(void* buffer, size_t size) {
    constexpr size_t piece_limit = size_t{256} << 20;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        // The kernel hands out at most 32 MiB per call and may be interrupted, so partial results are normal.
        const ssize_t got = getrandom(out + done, std::min(size - done, piece_limit), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

}  // namespace platform
