// The resolvers of the runtime's console library modules: NID string → host procedure, or nullptr.
#pragma once

// Gives each console library module one lookup function, all with the same signature, so that a
// caller can keep them as plain function pointers and ask them in turn until one answers non-null.
// The result is an untyped address: the compiler cannot check it against the procedure's real
// parameters, so whoever calls through it must supply the matching signature and calling
// convention.
const void* runtime_mutex_resolve(const char* nid);
const void* runtime_thread_resolve(const char* nid);
const void* runtime_time_resolve(const char* nid);
const void* runtime_sema_resolve(const char* nid);
const void* runtime_rwlock_resolve(const char* nid);
const void* runtime_memory_resolve(const char* nid);
const void* runtime_kernel_resolve(const char* nid);
const void* runtime_module_resolve(const char* nid);
const void* runtime_fiber_resolve(const char* nid);
const void* runtime_eventflag_resolve(const char* nid);
const void* runtime_pad_resolve(const char* nid);
const void* runtime_savedata_resolve(const char* nid);
const void* runtime_file_resolve(const char* nid);
const void* runtime_rtc_resolve(const char* nid);
const void* runtime_png_resolve(const char* nid);
const void* runtime_font_resolve(const char* nid);
const void* runtime_zeltor_resolve(const char* nid);
const void* runtime_services_resolve(const char* nid);
const void* runtime_content_resolve(const char* nid);
const void* runtime_ajm_resolve(const char* nid);
const void* runtime_videodec_resolve(const char* nid);
const void* runtime_audio_resolve(const char* nid);
const void* runtime_audio3d_resolve(const char* nid);
