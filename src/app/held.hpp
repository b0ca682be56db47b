#pragma once
// Owners of a subsystem's state that the App declares without its definition: the type is complete
// only where the state is made, read or destroyed, so a file includes the subsystems it uses.
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace app {

// Always holds a T (made at construction); const when its owner is.
template <class T>
class Held {
  public:
    Held() : p_(std::make_unique<T>()) {}
    Held(const Held& o) : p_(std::make_unique<T>(*o.p_)) {}
    Held(Held&&) noexcept = default;
    Held& operator=(const Held& o) {
        *p_ = *o.p_;
        return *this;
    }
    Held& operator=(Held&&) noexcept = default;
    Held& operator=(T v) {
        *p_ = std::move(v);
        return *this;
    }
    ~Held() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

  private:
    std::unique_ptr<T> p_;
};

// A T or nothing, as std::optional reads, held on the heap; const when its owner is.
template <class T>
class HeldOpt {
  public:
    HeldOpt() = default;
    HeldOpt(std::nullopt_t) {}
    HeldOpt(const HeldOpt& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    HeldOpt(HeldOpt&&) noexcept = default;
    HeldOpt& operator=(const HeldOpt& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    HeldOpt& operator=(HeldOpt&&) noexcept = default;
    HeldOpt& operator=(std::nullopt_t) {
        p_.reset();
        return *this;
    }
    template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, HeldOpt> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>) HeldOpt&
    operator=(U&& v) {
        if (p_)
            *p_ = std::forward<U>(v);
        else
            p_ = std::make_unique<T>(std::forward<U>(v));
        return *this;
    }
    HeldOpt& operator=(std::optional<T> v) {
        if (v)
            *this = std::move(*v);
        else
            p_.reset();
        return *this;
    }
    ~HeldOpt() = default;

    template <class... A>
    T& emplace(A&&... args) {
        p_.reset();
        p_ = std::make_unique<T>(std::forward<A>(args)...);
        return *p_;
    }
    void reset() { p_.reset(); }
    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    friend bool operator==(const HeldOpt& h, std::nullopt_t) { return !h.p_; }

  private:
    std::unique_ptr<T> p_;
};

}  // namespace app
