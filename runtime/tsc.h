// The console's time-stamp counter.
#pragma once

// 1 when the host counter was calibrated against the console's rate, 0 when the process clock stands in.
int runtime_tsc_calibrate();
