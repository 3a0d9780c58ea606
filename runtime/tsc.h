// The console's time-stamp counter.
#pragma once

#include <cstdint>

// 1 when the host counter was calibrated against the console's rate, 0 when the process clock stands in.
int runtime_tsc_calibrate();

uint64_t runtime_read_tsc();
uint64_t runtime_process_time_counter();
uint64_t runtime_tsc_frequency();
uint64_t runtime_process_time_us();

// The guest's forms (System V), served through the kernel module's table.
uint64_t read_tsc();
uint64_t tsc_frequency();
uint64_t process_time_counter();
uint64_t process_time();
