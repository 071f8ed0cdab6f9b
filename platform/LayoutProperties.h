#pragma once
// Reading the values of a window layout's properties, and scaling its pixel sizes to the screen.
#include <string>
#include <string_view>

#include "core/FormLayout.h"

namespace platform {

// The property as a whole number, or `fallback` when the layout does not give it.
// Throws std::runtime_error when it is given but is not a number.
int IntProperty(const core::LayoutObject& object, std::string_view name, int fallback);
std::string TextProperty(const core::LayoutObject& object, std::string_view name, std::string fallback = {});

// Layout sizes are given at the layout's pixels per inch and scaled to the screen's.
int Scaled(int value, int screenDpi, int layoutDpi);
int ScreenDpi();

}  // namespace platform
