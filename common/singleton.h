// A process-wide instance of T, created on first use and destroyed at process exit.
//
//   auto* controller = Common::Singleton<Platform::IrqController>::Instance();
//
// Creation is thread-safe (a function-local static); every caller gets the same object. T needs a default
// constructor reachable from here.
#pragma once

namespace Common {

template <typename T>
class Singleton {
public:
    Singleton() = delete;

    static T* Instance() {
        static T instance;
        return &instance;
    }
};

}  // namespace Common
