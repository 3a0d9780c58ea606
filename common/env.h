// The value rules of the switches, and readers of a variable by name that read the environment at each call. The
// program's own ZELTOR_* switches are read through common/switches.h and parsed with ParseFlag and ParseNumber.
#pragma once

namespace EmulatorSettingsImpl {

// Unset: `default_value`. Otherwise true when the value starts with '1', 't' or 'y' (so "true", "yes"); any other
// value, the empty one included, false.
bool Flag(const char* name, bool default_value);

// Unset: `default_value`. Otherwise the value read as a decimal integer: leading white space and a sign allowed,
// reading stops at the first other character ("12abc" is 12), 0 when no digit comes first; clamped to int.
int Number(const char* name, int default_value);

// Switches more than one part reads, each read once on first use.
// ZELTOR_COPY_GPU_BUFFERS: the command processor runs copies of the submitted command buffers.
bool IsCopyGpuBuffers();
// ZELTOR_DUMP_SHADERS: the shader recompiler writes its dumps.
bool IsDumpShaders();
// ZELTOR_READBACKS: how GPU-written guest memory reaches the processor (default 1; 2 also read-protects it).
int GetReadbacksMode();

// The rules of Flag and Number applied to a value (null meaning unset).
bool ParseFlag(const char* value, bool default_value);
int ParseNumber(const char* value, int default_value);

}  // namespace EmulatorSettingsImpl
