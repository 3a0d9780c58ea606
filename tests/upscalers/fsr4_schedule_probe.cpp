// Prints the dot4 and SPD schedules of each "w h" line on standard input, for the independent sweep.
#include <cstdio>

#include "upscalers/fsr4_v07_assets.h"

int main() {
    unsigned w = 0, h = 0;
    while (std::scanf("%u %u", &w, &h) == 2) {
        Fsr4Dot4Schedule d;
        if (ffxFsr4BuildDot4Schedule(w, h, &d)) {
            std::printf("dot4 %u %u %u %u", w, h, d.aligned_width, d.aligned_height);
            for (const auto& g : d.groups)
                std::printf(" %u %u %u", g[0], g[1], g[2]);
        } else {
            std::printf("dot4 %u %u none", w, h);
        }
        std::printf(" tier %s scratch %u", ffxFsr4V07SelectAssetTier(w, h) ? ffxFsr4V07SelectAssetTier(w, h) : "none",
                    ffxFsr4GetDot4ScratchSize(w, h));
        Fsr4SpdSchedule s;
        if (ffxFsr4BuildSpdSchedule(w, h, &s))
            std::printf(" spd %u %u %u %u %u\n", s.x, s.y, s.z, s.workgroups, s.mips);
        else
            std::printf(" spd none\n");
    }
    return 0;
}
