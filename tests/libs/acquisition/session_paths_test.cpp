// SPDX-License-Identifier: GPL-3.0-or-later
// Session names end up in object names and paths: only a safe alphabet passes. The socket folder
// must be private to the user.
#include "session_paths.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace corvix::acq;

TEST(SessionPaths, OnlySafeSessionNames)
{
    for (const std::string &good :
         std::vector<std::string>{"default", "t1-abc_DEF.2", "a", std::string(64, 'a')})
        EXPECT_TRUE(isValidSessionName(good)) << good;
    for (const std::string &bad :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "a b", "a@1", "x;rm", std::string(65, 'a')})
        EXPECT_FALSE(isValidSessionName(bad)) << bad;

    setenv("CORVIX_SESSION", "../../etc", 1);
    EXPECT_FALSE(sessionName().has_value());
    unsetenv("CORVIX_SESSION");
    EXPECT_EQ(sessionName().value_or(""), "default");
    // Different sessions never share an object name.
    EXPECT_NE(dataShmName("a", 5), controlShmName("a-d5"));
}

TEST(SessionPaths, SocketFolderMustBePrivate)
{
    char tmpl[] = "/tmp/corvix-paths-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    EXPECT_FALSE(socketFolder(false).has_value()) << "missing and not to be created";
    auto created = socketFolder(true);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, root + "/corvixrec");
    struct stat st
    {
    };
    ASSERT_EQ(stat(created->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    chmod(created->c_str(), 0755);
    EXPECT_FALSE(socketFolder(false).has_value()) << "readable by others";
    std::filesystem::remove(*created);
    ASSERT_EQ(symlink("/tmp", created->c_str()), 0);
    EXPECT_FALSE(socketFolder(true).has_value()) << "a symbolic link";
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(root);
}
