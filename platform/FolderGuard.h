#pragma once
// One launcher per game folder at a time: a second start would delete or read the first one's
// console dump and start a second game.
#include <string>

#include "platform/ScopedHandle.h"

namespace platform {

// The name of the folder's object in the player's session. Case and short (8.3) names are folded,
// since they name the same folder.
std::string FolderGuardName(const std::string& folder);

// Holds the folder's named object for as long as it lives. The handle is not inherited, so a game
// the launcher starts never keeps the folder taken by itself; the launcher keeps the guard until
// its final game has ended.
class FolderGuard {
public:
    explicit FolderGuard(const std::string& folder);

    // True when another process holds the folder's object already. That includes an object this
    // launcher may not open: one made by a launcher with more rights ("Run as administrator") or
    // under another account, whose default security shuts out ours. Counting it as free would let
    // two launchers share one dump and one configuration.
    // When the object cannot be made for any other reason, the folder counts as free: a start is
    // never refused for want of a guard.
    bool TakenElsewhere() const { return takenElsewhere_; }

private:
    ScopedHandle object_;
    bool takenElsewhere_ = false;
};

}  // namespace platform
