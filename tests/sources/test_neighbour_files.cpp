// SPDX-License-Identifier: GPL-3.0-or-later
#include "counting_access.h"
#include "file_copy.h"
#include "neighbour_files.h"
#include "source_fixtures.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace corvix;
using namespace corvix::test;

namespace {

namespace fs = std::filesystem;

// Writes the content to the path, creating or truncating the file; the default single character
// only keeps the file from being empty.
void touch(const std::string &path, const std::string &content = "x")
{
    std::ofstream(path) << content;
}

// Files are listed in plain byte order, so the upper-case "B.h5" sorts before "a.h5"; the
// extension is matched without regard to case, so "d.H5" is listed while "e.h5x" and "notes.txt"
// are not.
TEST(NeighbourFiles, ByteOrderAnyExtensionCaseAndEnds)
{
    TempDir dir;
    for (const char *name : {"c.h5", "a.h5", "B.h5", "d.H5", "notes.txt", "e.h5x"})
        touch(dir.file(name));
    // A folder whose name ends in ".h5" must still be left out of the list.
    fs::create_directory(dir.file("sub.h5"));
    EXPECT_EQ(dataFilesInFolder(dir.path().string()),
              (std::vector<std::string>{"B.h5", "a.h5", "c.h5", "d.H5"}));

    struct Case
    {
        const char *from;
        int direction;
        bool found;
        const char *to;
        bool previous, next;
    };
    // Direction +1 steps to the next name in the sorted list and -1 to the previous one. The two
    // flags say whether a further step exists from the new file: from "B.h5" the next file is
    // "a.h5", which has "B.h5" before it and "c.h5" after it, so both flags are true.
    const Case cases[] = {
        {"B.h5", 1, true, "a.h5", true, true},
        {"a.h5", -1, true, "B.h5", false, true},
        {"c.h5", 1, true, "d.H5", true, false},
        {"d.H5", 1, false, "", false, false},
        {"B.h5", -1, false, "", false, false},
        {"notes.txt", -1, false, "", false, false}, // not in the list: no step
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + (c.direction > 0 ? " next" : " previous"));
        const NeighbourStep s = neighbourFile(dir.file(c.from), c.direction);
        EXPECT_EQ(s.Found, c.found);
        // A step that finds nothing makes no claim about the path or the flags.
        if (!c.found)
            continue;
        EXPECT_EQ(s.Path, dir.file(c.to));
        EXPECT_EQ(s.EnablePrevious, c.previous);
        EXPECT_EQ(s.EnableNext, c.next);
    }
}

TEST(FileCopy, CopiesOverwritesAndRefusesTheSourceItself)
{
    TempDir dir;
    CountingAccess access;
    touch(dir.file("src.h5"), "data file contents");
    touch(dir.file("old.h5"), "old");

    EXPECT_EQ(copyDataFile(access, dir.file("src.h5"), dir.file("new.h5")), FileCopyResult::Copied);
    // The first copy makes exactly one VmCloseH5 call through the counting access.
    EXPECT_EQ(access.count("VmCloseH5"), 1);
    EXPECT_EQ(copyDataFile(access, dir.file("src.h5"), dir.file("old.h5")), FileCopyResult::Copied);
    std::string text;
    std::getline(std::ifstream(dir.file("old.h5")), text);
    EXPECT_EQ(text, "data file contents");

    // The same file is recognised by what the paths point to, not by their text: a "." segment and
    // a symbolic link both count, and the source keeps its contents.
    EXPECT_EQ(copyDataFile(access, dir.file("src.h5"), dir.file("src.h5")), FileCopyResult::SameFile);
    EXPECT_EQ(copyDataFile(access, dir.file("src.h5"), (dir.path() / "." / "src.h5").string()),
              FileCopyResult::SameFile);
    fs::create_symlink(dir.file("src.h5"), dir.file("link.h5"));
    EXPECT_EQ(copyDataFile(access, dir.file("src.h5"), dir.file("link.h5")), FileCopyResult::SameFile);
    std::getline(std::ifstream(dir.file("src.h5")), text);
    EXPECT_EQ(text, "data file contents");

    // A missing destination folder and a missing source both fail, and a failed copy leaves no
    // destination file.
    EXPECT_EQ(copyDataFile(access, dir.file("src.h5"), dir.file("no/such/folder/x.h5")),
              FileCopyResult::Failed);
    EXPECT_EQ(copyDataFile(access, dir.file("missing.h5"), dir.file("y.h5")), FileCopyResult::Failed);
    EXPECT_FALSE(fs::exists(dir.file("y.h5")));
}

} // namespace
