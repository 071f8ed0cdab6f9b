// The layout parser on arbitrary text: it returns a tree or throws std::runtime_error (any other
// exception escapes and is reported by the fuzzer as a crash), and a tree it returns, written back
// out as layout text, reads back as the same tree.
#include "core/FormLayout.h"
#include "tests/unit/LayoutWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

std::optional<core::LayoutObject> Parsed(std::string_view text) {
    try {
        return core::ParseLayout(text);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<core::LayoutObject> tree = Parsed(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!tree) return 0;
    CheckTree(*tree, 1);
    // Written back, it must be read without error and give the same tree.
    const std::optional<core::LayoutObject> again = Parsed(testsupport::WriteLayout(*tree));
    Require(again && testsupport::SameLayout(*tree, *again));
    return 0;
}
