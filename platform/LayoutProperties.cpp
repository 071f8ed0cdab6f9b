/*
 * Turns the text values of a parsed layout into numbers or strings, with a fallback for absent
 * ones, and supplies the dpi scaling applied to sizes.
 */
#include "platform/LayoutProperties.h"

#include <windows.h>

#include <stdexcept>

#include "core/IntConversion.h"
#include "platform/ScopedHandle.h"

namespace platform {

int IntProperty(const core::LayoutObject& object, std::string_view name, int fallback) {
    const std::string* text = object.Find(name);
    if (!text) return fallback;
    const auto value = core::ParseInteger(*text);
    if (!value) throw std::runtime_error("layout " + object.name + ": " + std::string(name) + " is not a number");
    return *value;
}

std::string TextProperty(const core::LayoutObject& object, std::string_view name, std::string fallback) {
    const std::string* text = object.Find(name);
    return text ? *text : fallback;
}

// MulDiv rounds to the nearest whole number: 89 from 96 to 120 dpi is 111.25, giving 111.
int Scaled(int value, int screenDpi, int layoutDpi) { return MulDiv(value, screenDpi, layoutDpi); }

int ScreenDpi() {
    const ScopedScreenDC screen;
    const int dpi = screen.get() ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
    return dpi > 0 ? dpi : 96;
}

}  // namespace platform
