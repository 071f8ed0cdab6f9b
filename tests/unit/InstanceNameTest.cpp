#include "core/InstanceName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Published FNV-1a 64-bit values: the name carries the hash of exactly the bytes given.
struct KnownHash {
    std::string folderKey;
    std::string name;
};

TEST(InstanceName, CarriesTheFnv1aHashOfTheFolder) {
    const KnownHash table[] = {
        {"", "Global\\HalvernLauncher-CBF29CE484222325"},
        {"a", "Global\\HalvernLauncher-AF63DC4C8601EC8C"},
        {"foobar", "Global\\HalvernLauncher-85944171F73967E8"},
    };
    for (const KnownHash& known : table) EXPECT_EQ(core::InstanceName(known.folderKey), known.name) << known.folderKey;
}

TEST(InstanceName, FoldersThatDifferGetDifferentNames) {
    const std::string folders[] = {"C:\\GAMES\\EF\\", "C:\\GAMES\\EF2\\", "D:\\GAMES\\EF\\", "C:\\GAMES\\EF",
                                   "C:\\GAMES\\\xC9" "F\\"};
    for (const std::string& one : folders)
        for (const std::string& other : folders)
            if (&one != &other) EXPECT_NE(core::InstanceName(one), core::InstanceName(other)) << one << " " << other;
}

TEST(InstanceName, IsAValidObjectNameForAnyFolder) {
    // Object names may hold no backslash after the namespace and, by the documentation, at most
    // MAX_PATH (260) characters; a folder may be as long as a path can be.
    const std::string namespacePrefix = core::kInstanceNamespace;
    for (const std::string& folder : {std::string("C:\\"), std::string(32767, '\\')}) {
        const std::string name = core::InstanceName(folder);
        ASSERT_EQ(name.compare(0, namespacePrefix.size(), namespacePrefix), 0) << name;
        EXPECT_EQ(name.find('\\', namespacePrefix.size()), std::string::npos) << name;
        EXPECT_LE(name.size(), 260u);
    }
}

}  // namespace
