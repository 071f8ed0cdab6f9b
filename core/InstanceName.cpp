/*
 * Folds the key's bytes into one running hash and spells it after a fixed prefix.
 */
#include "core/InstanceName.h"

#include <cstdint>

namespace core {

std::string InstanceName(std::string_view folderKey) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char byte : folderKey) {
        // Without the cast, bytes from 0x80 up could sign-extend and flip the upper 56 bits.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string name = std::string(kInstanceNamespace) + "HalvernLauncher-";
    // Top nibble first; leading zeros stay, so the length is fixed.
    for (int shift = 60; shift >= 0; shift -= 4) name += kHexDigits[(hash >> shift) & 0xF];
    return name;
}

}  // namespace core
