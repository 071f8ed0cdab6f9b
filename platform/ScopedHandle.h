/*
 * A move-only template holds one raw handle and leaves to a traits type which value means empty,
 * which values get closed and which Win32 call closes them. Ownership leaves by release() or by a
 * move, and both put the empty value back, so the destructor that runs later finds nothing to
 * close. ScopedScreenDC is separate because ReleaseDC takes a window as well as the context.
 */
#pragma once
// Owners for Win32 handles: each handle is closed exactly once, also when an exception passes.
#include <windows.h>

#include <utility>

namespace platform {

template <typename Traits>
class ScopedResource {
public:
    using Handle = typename Traits::Handle;

    ScopedResource() noexcept = default;
    explicit ScopedResource(Handle handle) noexcept : handle_(handle) {}
    ~ScopedResource() { reset(); }

    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;
    ScopedResource(ScopedResource&& other) noexcept : handle_(other.release()) {}
    ScopedResource& operator=(ScopedResource&& other) noexcept {
        // The source is emptied before the old handle here is closed, so two owners never hold the
        // same handle.
        if (this != &other) reset(other.release());
        return *this;
    }

    bool valid() const noexcept { return Traits::IsValid(handle_); }
    Handle get() const noexcept { return handle_; }
    Handle release() noexcept { return std::exchange(handle_, Traits::Invalid()); }
    // The old handle is closed without being compared with the new one, so never pass the handle
    // already held: it would be closed and then kept.
    void reset(Handle handle = Traits::Invalid()) noexcept {
        if (Traits::IsValid(handle_)) Traits::Close(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = Traits::Invalid();
};

struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    // CreateFile reports failure as INVALID_HANDLE_VALUE, most other calls as null.
    static bool IsValid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { CloseHandle(h); }
};

struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    // Null counts as a handle here, since FindFirstFile reports failure only as
    // INVALID_HANDLE_VALUE.
    static bool IsValid(Handle h) noexcept { return h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { FindClose(h); }
};

struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    // DeleteObject fails while the object is selected into a device context, so select it out
    // before the owner ends.
    static void Close(Handle h) noexcept { DeleteObject(h); }
};

struct WindowTraits {
    using Handle = HWND;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    // DestroyWindow works only on the thread that created the window, so the owner must end there.
    static void Close(Handle h) noexcept { DestroyWindow(h); }
};

using ScopedHandle = ScopedResource<KernelHandleTraits>;
using ScopedFindHandle = ScopedResource<FindHandleTraits>;
using ScopedGdiObject = ScopedResource<GdiObjectTraits>;
using ScopedWindow = ScopedResource<WindowTraits>;

// A screen device context, released with ReleaseDC rather than closed.
class ScopedScreenDC {
public:
    ScopedScreenDC() noexcept : dc_(GetDC(nullptr)) {}
    ~ScopedScreenDC() {
        if (dc_) ReleaseDC(nullptr, dc_);
    }
    ScopedScreenDC(const ScopedScreenDC&) = delete;
    ScopedScreenDC& operator=(const ScopedScreenDC&) = delete;
    HDC get() const noexcept { return dc_; }

private:
    HDC dc_;
};

}  // namespace platform
