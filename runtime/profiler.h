// The sampling profiler, started when ZELTOR_PROFILE names an output file.
#pragma once

using describe_function = const char* (*)(const void* address, char* buffer, unsigned long size);

void profiler_start(describe_function describe);
