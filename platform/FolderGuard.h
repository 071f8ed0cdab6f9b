#pragma once
// One launcher per game folder at a time: a second start would delete or read the first one's
// console dump and start a second game.
#include <string>

#include "platform/ScopedHandle.h"

namespace platform {

// The name of the folder's object on this machine. It is taken from what the folder is, not from
// how it is spelled: its volume's serial number and its file index, the same whether it is reached
// through another drive letter (subst, a mapped drive beside its \\server\share path), through a
// junction or symbolic link, in other letter case, by its 8.3 short name or with a \\?\ prefix.
// Where the file system reports no index (0, as some network shares do) or the folder cannot be
// opened for its attributes, the name falls back to FolderPathGuardName: the same folder reached
// through another drive letter or a link then counts as another folder.
// ReFS has 128-bit file ids, of which the 64-bit index is not documented to be unique; a folder
// there may share its guard with another one of the same volume, which at worst turns away a start
// for the other folder while a launcher works in the first.
//
// Global\: one object for every session and account of the machine. A folder such as C:\Games\EF
// is one set of files for every account, so a launcher of an account that Switch User or Remote
// Desktop put in another session would otherwise run its probe beside the first account's game
// and rewrite the configuration that game uses. Making a mutex in Global\ needs no privilege, and
// another account's object, whose default security shuts ours out, gives ERROR_ACCESS_DENIED,
// which counts as taken below. The price: while one account's game runs, even in a session that is
// switched away, another account's start for the same folder ends without a word; under Program
// Files each account has its own VirtualStore copy of the mod's files, yet the game's folder is the
// same and is held all the same.
std::string FolderGuardName(const std::string& folder);

// The name taken from the folder's path alone: a \\?\ or \\.\ prefix dropped (\\?\UNC\ becomes \\),
// 8.3 short names made long, letter case folded. Used where the folder gives no identity.
std::string FolderPathGuardName(const std::string& folder);

// Holds the folder's named object for as long as it lives. The handle is not inherited, so a game
// the launcher starts never keeps the folder taken by itself; the launcher keeps the guard until
// its final game has ended.
class FolderGuard {
public:
    explicit FolderGuard(const std::string& folder);

    // True when another process holds the folder's object already. That includes an object this
    // launcher may not open: one made by a launcher with more rights ("Run as administrator") or
    // by another account, whose default security shuts out ours. Counting it as free would let
    // two launchers share one dump and one configuration.
    // When the object cannot be made for any other reason, the folder counts as free: a start is
    // never refused for want of a guard.
    bool TakenElsewhere() const { return takenElsewhere_; }

private:
    ScopedHandle object_;
    bool takenElsewhere_ = false;
};

}  // namespace platform
