#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The error box's full-stop rule: append '.' when the message's last byte sorts after '.'
// (unsigned byte compare); none after '.', '!', ')', ' ' etc.; an empty message stays empty.
std::string WithClosingFullStop(std::string message);

// The system's description of an error code as it goes into a message, so that a report can be
// traced to the failing call: without its trailing full stops, blanks and line break. When the
// system gives none (its formatting failed, or gave only those), "Fehler <code>" in decimal, so that
// the message still names the failure and gets its closing full stop.
std::string SystemErrorText(std::string_view description, std::uint32_t errorCode);

}  // namespace core
