// The backend's one COM interface pointer, for the shell's own COM calls (the folder picker) and
// for WebView2's alike, and the interface identifiers it asks for by type.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <cstddef>
#include <utility>

namespace shell::win32 {

// The identifier of an interface, by its type: a header that names interfaces to ask for
// specialises it from its IID_ constants (MinGW cannot link __uuidof for every interface).
template <class Interface>
const IID& iid_of();

template <>
inline const IID& iid_of<IUnknown>() {
    return IID_IUnknown;
}

// An owning interface pointer: one reference, released when it goes; a copy holds a reference of
// its own.
//
// Other interfaces of the object are taken with try_query(), which answers an empty pointer when
// the object has not that one: every interface the program asks an object for beyond the one it
// was given is optional (a newer runtime's), and its absence turns a feature off, not the
// program. There is no query() that insists, since no caller has an interface it cannot do
// without.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): an empty pointer
    // Takes over a reference the caller owns (what an out-parameter returns).
    static ComPtr adopt(Interface* pointer) {
        ComPtr owned;
        owned.m_pointer = pointer;
        return owned;
    }
    // Adds a reference of its own (what a callback's argument lends).
    static ComPtr share(Interface* pointer) {
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        return adopt(pointer);
    }
    ComPtr(const ComPtr& other) : m_pointer(other.m_pointer) {
        if (m_pointer != nullptr) {
            m_pointer->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_pointer, other.m_pointer);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (Interface* old = std::exchange(m_pointer, nullptr); old != nullptr) {
            old->Release();
        }
    }
    [[nodiscard]] Interface* get() const { return m_pointer; }
    Interface* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    friend bool operator==(const ComPtr& owner, std::nullptr_t) {
        return owner.m_pointer == nullptr;
    }
    // For an out-parameter: drops what is held and lends the slot.
    Interface** put() {
        reset();
        return &m_pointer;
    }
    // The slot as the untyped out-parameter of QueryInterface and CoCreateInstance.
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // The same object through another of its interfaces; empty when it has not that one.
    template <class Other>
    [[nodiscard]] ComPtr<Other> try_query() const {
        ComPtr<Other> other;
        if (m_pointer != nullptr &&
            FAILED(m_pointer->QueryInterface(iid_of<Other>(), other.put_void()))) {
            other.reset();
        }
        return other;
    }

private:
    Interface* m_pointer = nullptr;
};

}  // namespace shell::win32
