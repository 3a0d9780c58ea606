// A move-only callable holder, for deferred work that owns what it captures.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace Common {

template <typename Signature>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;
    UniqueFunction(std::nullptr_t) {}

    // The first condition leaves moves to the move constructor, which would otherwise compete with
    // this template and could wrap one holder in another.
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                                      std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    UniqueFunction(F&& f) : callable(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

    // The holder must not be empty: callable is dereferenced unchecked. Const stops at the
    // pointer, so a mutable lambda may still change its captures.
    R operator()(Args... args) const { return callable->Call(std::forward<Args>(args)...); }
    explicit operator bool() const { return callable != nullptr; }

private:
    struct Base {
        // Needed because the unique_ptr deletes the Holder through Base.
        virtual ~Base() = default;
        virtual R Call(Args... args) = 0;
    };
    template <typename F>
    struct Holder final : Base {
        // F is already decayed here, so this takes rvalues only; lvalues go to the copying
        // constructor below.
        explicit Holder(F&& f) : function(std::move(f)) {}
        explicit Holder(const F& f) : function(f) {}
        R Call(Args... args) override { return function(std::forward<Args>(args)...); }
        F function;
    };
    std::unique_ptr<Base> callable;
};

}  // namespace Common
