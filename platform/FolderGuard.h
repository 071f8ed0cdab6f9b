#pragma once
// One launcher per game folder at a time: a second start would delete or read the first one's
// console dump and start a second game.
#include <string>

#include "platform/ScopedHandle.h"

namespace platform {

// Holds a named object of the player's session, derived from the folder, for as long as it lives.
// Case and short (8.3) names are folded, since they name the same folder. The handle is not
// inherited, so neither run of the game keeps the folder taken once the launcher has ended.
class FolderGuard {
public:
    explicit FolderGuard(const std::string& folder);

    // True when another process held the folder's object already. When the object cannot be made
    // at all, the folder counts as free: a start is never refused for want of a guard.
    bool TakenElsewhere() const { return takenElsewhere_; }

private:
    ScopedHandle object_;
    bool takenElsewhere_ = false;
};

}  // namespace platform
