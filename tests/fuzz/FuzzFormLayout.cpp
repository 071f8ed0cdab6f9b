// The layout parser on arbitrary text: it returns a tree or throws std::runtime_error; any other
// exception escapes and is reported by the fuzzer as a crash.
#include "core/FormLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckTree(const core::LayoutObject& object, std::size_t depth) {
    Require(depth <= core::kMaxLayoutDepth);
    Require(!object.name.empty() && !object.className.empty());
    for (const auto& property : object.properties) Require(object.Find(property.first) != nullptr);
    for (const core::LayoutObject& child : object.children) {
        Require(object.Child(child.name) != nullptr);
        CheckTree(child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        CheckTree(core::ParseLayout(text), 1);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
