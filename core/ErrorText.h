#pragma once

#include <string>

namespace core {

// The error box's full-stop rule: append '.' when the message's last byte sorts after '.'
// (unsigned byte compare); none after '.', '!', ')', ' ' etc.; an empty message stays empty.
std::string WithClosingFullStop(std::string message);

}  // namespace core
