// The resolvers of the runtime's console library modules: NID string → host procedure, or nullptr.
#pragma once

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
