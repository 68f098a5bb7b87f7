// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using namespace corvix;

namespace {

// Checks the recent file list. addRecentFile returns a new list with the opened path first and at
// most ten entries, keeps one entry per file however its path is spelled, and refuses empty or
// multi-line paths. recentFileEntries turns the list into numbered menu captions, disabled for
// missing files. The helper builds /d/from.h5 through /d/to.h5, both ends included.
std::vector<std::string> numbered(int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back("/d/" + std::to_string(i) + ".h5");
    return out;
}

} // namespace

TEST(RecentFiles, ListRules)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> before;
        std::string opened;
        std::vector<std::string> after;
    };
    // A new file on a full list of ten goes first and the oldest, /d/10.h5, drops out.
    std::vector<std::string> tenThenNew = numbered(1, 9);
    tenThenNew.insert(tenThenNew.begin(), "/d/new.h5");
    // Reopening /d/4.h5 moves it from index 3 to the top, and nothing drops out because the list
    // does not grow.
    std::vector<std::string> fourToTop = numbered(1, 10);
    fourToTop.erase(fourToTop.begin() + 3);
    fourToTop.insert(fourToTop.begin(), "/d/4.h5");
    const Case cases[] = {
        {"first entry", {}, "/d/a.h5", {"/d/a.h5"}},
        {"newest first", {"/d/a.h5"}, "/d/b.h5", {"/d/b.h5", "/d/a.h5"}},
        {"duplicate moves to the top",
         {"/d/a.h5", "/d/b.h5", "/d/c.h5"},
         "/d/c.h5",
         {"/d/c.h5", "/d/a.h5", "/d/b.h5"}},
        {"reopening the top changes nothing", {"/d/a.h5", "/d/b.h5"}, "/d/a.h5", {"/d/a.h5", "/d/b.h5"}},
        {"another spelling of the same file", {"/d/a.h5", "/d/b.h5"}, "/d/x/../b.h5", {"/d/b.h5", "/d/a.h5"}},
        {"the oldest of ten drops out", numbered(1, 10), "/d/new.h5", tenThenNew},
        {"a duplicate inside a full list", numbered(1, 10), "/d/4.h5", fourToTop},
        {"empty path ignored", {"/d/a.h5"}, "", {"/d/a.h5"}},
        {"a line break cannot go into the settings file", {"/d/a.h5"}, "/d/a\r\n[X]\r\nb.h5", {"/d/a.h5"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(addRecentFile(c.before, c.opened), c.after) << c.name;

    // Relative paths are kept absolute: the list outlives the working folder.
    const auto rel = addRecentFile({}, "run.h5");
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0], (std::filesystem::current_path() / "run.h5").string());
}

TEST(RecentFiles, MenuEntries)
{
    const std::set<std::string> present = {"/d/1.h5", "/d/R&D.h5", "/d/10.h5"};
    std::vector<std::string> list = numbered(1, 10);
    list[1] = "/d/R&D.h5";
    // The callback decides which paths exist; here only those in the present set.
    const auto entries = recentFileEntries(list, [&](const std::string &p) { return present.count(p) != 0; });
    ASSERT_EQ(entries.size(), 10u);
    struct Expect
    {
        size_t index;
        const char *caption;
        bool enabled;
    };
    // Captions number the entries 1 to 10 with & before the shortcut digit; for the tenth it marks
    // the 0.
    const Expect expected[] = {
        {0, "&1 /d/1.h5", true},
        {1, "&2 /d/R&&D.h5", true}, // "&" shown, not made a shortcut
        {2, "&3 /d/3.h5", false},   // missing: greyed out
        {9, "1&0 /d/10.h5", true},
    };
    for (const Expect &e : expected) {
        EXPECT_EQ(entries[e.index].Caption, e.caption);
        EXPECT_EQ(entries[e.index].Enabled, e.enabled) << e.caption;
        EXPECT_EQ(entries[e.index].Path, list[e.index]);
    }
}
