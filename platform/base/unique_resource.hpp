// The one owner of a resource that the system hands out as a raw value: a descriptor, a handle,
// a GLib reference, memory to free. Each kind is an alias of unique_resource with the call that
// gives it back, so every owner moves, resets and releases in the same way.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace base {

// Owns one value of T, handed back by Release (a function object taking the value) when the owner
// goes or is reset; Invalid is the value that holds nothing (null for pointers and handles, -1
// for a descriptor). A release policy may also say which other raw values hold nothing, with a
// static empty(value): CreateFileW's INVALID_HANDLE_VALUE beside null, any negative descriptor.
// Such a value is kept as Invalid, so get() never hands out a second spelling of "nothing".
//
// An owner moves and never copies. Pointer kinds also have ->, * and comparison with nullptr, as
// std::unique_ptr has; a policy whose release answers something (close()'s errno) gives close().
template <class T, class Release, T Invalid = T{}>
class unique_resource {
public:
    unique_resource() = default;
    explicit unique_resource(T value) noexcept : m_value(held(value)) {}
    // An owner of nothing, as `return nullptr;` makes one for a pointer kind.
    unique_resource(std::nullptr_t) noexcept  // NOLINT(google-explicit-constructor)
        requires std::is_pointer_v<T> {}
    unique_resource(unique_resource&& other) noexcept : m_value(other.release()) {}
    unique_resource& operator=(unique_resource&& other) noexcept {
        // Taking the value first makes a move onto itself keep it.
        reset(other.release());
        return *this;
    }
    unique_resource(const unique_resource&) = delete;
    unique_resource& operator=(const unique_resource&) = delete;
    ~unique_resource() { reset(); }

    [[nodiscard]] T get() const noexcept { return m_value; }
    [[nodiscard]] explicit operator bool() const noexcept { return m_value != Invalid; }

    // Gives the value back to the system (unless nothing is held) and holds value instead. A
    // failure of the release is not reported: there is nothing left to do about it here.
    void reset(T value = Invalid) noexcept {
        const T old = std::exchange(m_value, held(value));
        if (old != Invalid) {
            (void)Release{}(old);
        }
    }

    // Gives the value up without releasing it, to an owner of another kind.
    [[nodiscard]] T release() noexcept { return std::exchange(m_value, Invalid); }

    // Releases the value now and answers what the release said (for a descriptor, close()'s
    // errno or 0); an owner of nothing answers as a release that went well.
    [[nodiscard]] auto close() noexcept
        requires(!std::is_void_v<std::invoke_result_t<Release, T>>) {
        using Answer = std::invoke_result_t<Release, T>;
        const T old = release();
        return old != Invalid ? Release{}(old) : Answer{};
    }

    T operator->() const noexcept requires std::is_pointer_v<T> { return m_value; }
    decltype(auto) operator*() const noexcept
        requires(std::is_pointer_v<T> && !std::is_void_v<std::remove_pointer_t<T>>) {
        return *m_value;
    }
    friend bool operator==(const unique_resource& owner,
                           std::nullptr_t) noexcept requires std::is_pointer_v<T> {
        return owner.m_value == nullptr;
    }

private:
    static T held(T value) noexcept {
        if constexpr (requires { Release::empty(value); }) {
            return Release::empty(value) ? Invalid : value;
        } else {
            return value;
        }
    }

    T m_value = Invalid;
};

}  // namespace base
