// SPDX-License-Identifier: GPL-3.0-or-later
// Session names end up in object names and paths: only a safe alphabet passes. Shared memory has
// names nobody can take first, and only the segment announced in the private socket folder is
// followed. The socket folder must be private to the user, and a refusal says why.
#include "session_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace corvix::acq;

// The length limit is 64, as the cases fix it; dots may appear inside a name, but "." and ".."
// alone are refused, as are slashes, spaces and shell characters.
TEST(SessionPaths, OnlySafeSessionNames)
{
    for (const std::string &good :
         std::vector<std::string>{"default", "t1-abc_DEF.2", "a", std::string(64, 'a')})
        EXPECT_TRUE(isValidSessionName(good)) << good;
    for (const std::string &bad :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "a b", "a@1", "x;rm", std::string(65, 'a')})
        EXPECT_FALSE(isValidSessionName(bad)) << bad;

    // An invalid session name in the environment yields no name at all rather than falling back to
    // "default"; only an unset variable gives "default".
    setenv("CORVIX_SESSION", "../../etc", 1);
    EXPECT_FALSE(sessionName().has_value());
    unsetenv("CORVIX_SESSION");
    EXPECT_EQ(sessionName().value_or(""), "default");
}

TEST(SessionPaths, SegmentNamesAreUnguessableAndKeptApartBySession)
{
    const auto token = randomToken(), other = randomToken();
    ASSERT_TRUE(token && other);
    // Two calls must give different tokens, or control names could be predicted from an earlier
    // one.
    EXPECT_NE(*token, *other);
    const std::string ctl = controlShmName("a", *token);
    EXPECT_TRUE(isControlShmName("a", ctl));
    // A data name is derived from the control name but must not itself pass as a control name.
    EXPECT_FALSE(isControlShmName("a", dataShmName(ctl, 1)));
    std::string upper = ctl;
    // upper differs from ctl only in its last character, set to 'F'; the case list expects this
    // entry to be refused.
    upper.back() = 'F';
    const std::string uid = std::to_string(geteuid());
    // Which /dev/shm entries the recorder of session "a" takes for its own (and removes after a
    // crash): never those of another session, nor names somebody could have chosen in advance.
    struct Case
    {
        std::string entry;
        bool ours;
    };
    // /dev/shm lists names without the leading slash, hence substr(1); sessions "a-b" and
    // "a-<token>" share the prefix "a-" yet must not be taken for session "a", nor may the fixed
    // name without a token, a trailing '@' with no number or with letters after the number, or a
    // truncated control name.
    const Case cases[] = {
        {ctl.substr(1), true},
        {dataShmName(ctl, 17).substr(1), true},
        {controlShmName("a-b", *token).substr(1), false},
        {controlShmName("a-" + *other, *token).substr(1), false},
        {dataShmName(controlShmName("a-" + *other, *token), 1).substr(1), false},
        {"corvixrec-" + uid + "-a", false},
        {"corvixrec-" + uid + "-a@1", false},
        {ctl.substr(1) + "@", false},
        {ctl.substr(1) + "@1x", false},
        {ctl.substr(1, ctl.size() - 2), false},
        {upper.substr(1), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isSessionShmEntry("a", c.entry), c.ours) << c.entry;
}

TEST(SessionPaths, PrivateFolderRefusalsExplainThemselves)
{
    char tmpl[] = "/tmp/corvix-paths-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::string target = root + "/target";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    struct Case
    {
        const char *what;
        std::function<bool(const std::string &)> make;
        const char *reason;
        // Cases with this flag need chown to another user and run only as root.
        bool otherUser = false; // only root can give a folder away
    };
    const Case cases[] = {
        {"another user's",
         [](const std::string &p) {
             // 65534 is only a uid different from the test's own; chown to it succeeds only for
             // root.
             return mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), 65534, 65534) == 0;
         },
         "belongs to user 65534", true},
        {"open to the group",
         [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0770) == 0; },
         "grants access to group or others (mode 0770)"},
        {"readable by others",
         [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0704) == 0; },
         "(mode 0704)"},
        {"a link to a private folder",
         [&](const std::string &p) { return symlink(target.c_str(), p.c_str()) == 0; }, "is a symbolic link"},
        {"a file", [](const std::string &p) { return std::ofstream(p).good(); }, "is not a folder"},
    };
    // n grows only for cases that run, so every case gets its own fresh path under root.
    int n = 0;
    for (const auto &c : cases) {
        if (c.otherUser && geteuid() != 0)
            continue;
        const std::string path = root + "/case" + std::to_string(n++);
        ASSERT_TRUE(c.make(path)) << c.what;
        std::string why;
        EXPECT_FALSE(privateFolder(path, true, &why).has_value()) << c.what;
        // The reason must name the refused path, followed by a space, and then contain the case's
        // expected wording.
        EXPECT_NE(why.find(path + " "), std::string::npos) << c.what << ": " << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    std::filesystem::remove_all(root);
}

TEST(SessionPaths, OnlyAnAnnouncedSegmentOfTheSessionIsFollowed)
{
    char tmpl[] = "/tmp/corvix-paths-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    const std::string ctl = controlShmName("s", *randomToken());
    const std::string lock = *sessionLockPath("s", true);
    // Removing the lock first makes the stream create a new regular file owned by the caller
    // instead of writing into whatever an earlier case left there.
    auto announce = [&](const std::string &text) {
        std::filesystem::remove(lock);
        std::ofstream(lock) << text;
    };
    struct Case
    {
        const char *what;
        std::function<void()> make;
        bool followed;
        bool otherUser = false;
    };
    // Cases run in order and each one rewrites or removes the lock file before it is read.
    const Case cases[] = {
        {"nothing announced", [&] { std::filesystem::remove(lock); }, false},
        {"the segment", [&] { announce(ctl + "\n"); }, true},
        {"another session's", [&] { announce(controlShmName("t", *randomToken()) + "\n"); }, false},
        {"a predictable name", [&] { announce("/corvixrec-" + std::to_string(geteuid()) + "-s\n"); }, false},
        {"a path", [&] { announce("/../../etc/passwd\n"); }, false},
        {"more after the name", [&] { announce(ctl + "\n" + ctl + "\n"); }, false},
        {"a lock file of another user",
         [&] {
             announce(ctl + "\n");
             // After this the lock file belongs to another user, so its content, although a valid
             // announcement, must be ignored.
             ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
         },
         false, true},
        {"a link to an announcement",
         [&] {
             std::filesystem::remove(lock);
             std::ofstream(root + "/elsewhere") << ctl << "\n";
             ASSERT_EQ(symlink((root + "/elsewhere").c_str(), lock.c_str()), 0);
         },
         false},
    };
    for (const auto &c : cases) {
        if (c.otherUser && geteuid() != 0)
            continue;
        c.make();
        // A refused announcement shows up as an empty optional, compared here as "".
        EXPECT_EQ(announcedControlShm("s").value_or(""), c.followed ? ctl : "") << c.what;
    }
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(root);
}

TEST(SessionPaths, SocketFolderMustBePrivate)
{
    char tmpl[] = "/tmp/corvix-paths-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    // With false the missing folder is not created, so nothing is returned.
    EXPECT_FALSE(socketFolder(false).has_value()) << "missing and not to be created";
    auto created = socketFolder(true);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, root + "/corvixrec");
    struct stat st
    {
    };
    ASSERT_EQ(stat(created->c_str(), &st), 0);
    // A created folder gets <root>/corvixrec with mode 0700, private to the user.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    chmod(created->c_str(), 0755);
    // An existing folder with mode 0755 is refused rather than tightened.
    EXPECT_FALSE(socketFolder(false).has_value()) << "readable by others";
    std::filesystem::remove(*created);
    ASSERT_EQ(symlink("/tmp", created->c_str()), 0);
    // Even with creation allowed, a symbolic link in the folder's place is refused, not replaced.
    EXPECT_FALSE(socketFolder(true).has_value()) << "a symbolic link";
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(root);
}
