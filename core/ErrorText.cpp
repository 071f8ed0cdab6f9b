/*
 * Shapes how messages end: one function adds the closing full stop, the other strips a system
 * description and falls back to the code when nothing remains.
 */
#include "core/ErrorText.h"

namespace core {

std::string WithClosingFullStop(std::string message) {
    // Without the casts, bytes from 128 up would compare as negative where char is signed.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
        message += '.';
    }
    return message;
}

std::string SystemErrorText(std::string_view description, std::uint32_t errorCode) {
    while (!description.empty() &&
           (static_cast<unsigned char>(description.back()) <= ' ' || description.back() == '.'))
        description.remove_suffix(1);
    if (description.empty()) return "Fehler " + std::to_string(errorCode);
    return std::string(description);
}

}  // namespace core
