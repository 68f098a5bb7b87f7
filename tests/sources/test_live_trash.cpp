// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded file thrown away at the end of an acquisition goes into the home trash, which is set
// up even on an account without a data folder; when no trash can be had the file stays where it
// was and nothing is left behind in the current folder.
#include "live_file_trash.h"

#include <QDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvix;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope, or removes it (value null).
class EnvScope
{
  public:
    EnvScope(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = getenv(name))
            m_old = old;
        m_had = getenv(name) != nullptr;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvScope()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    const char *m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

TEST(LiveFileTrash, WhereTheRecordedFileGoes)
{
    struct Case
    {
        const char *what;
        // XDG_DATA_HOME below the case folder, or null for none (HOME's .local/share then).
        const char *dataHome;
        bool createFile;
        bool moved;
        // The trash folder below the case folder, when moved.
        const char *trash;
    };
    const Case cases[] = {
        {"home without .local/share", nullptr, true, true, "home/.local/share/Trash"},
        {"data folder not made yet", "data", true, true, "data/Trash"},
        {"data folder impossible", "blocker/share", true, false, nullptr},
        {"no such file", nullptr, false, false, nullptr},
    };
    const fs::path base = fs::temp_directory_path() / ("corvix-trash-" + std::to_string(::getpid()));
    const QString previousCurrent = QDir::currentPath();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        fs::create_directories(base / "home");
        fs::create_directories(base / "work");
        fs::create_directories(base / "recorded");
        std::ofstream(base / "blocker") << "a file where a folder would have to be";
        const fs::path file = base / "recorded" / "CorvixSim_run.h5";
        if (c.createFile)
            std::ofstream(file) << "data";
        const std::string dataHome = c.dataHome ? (base / c.dataHome).string() : std::string();
        EnvScope home("HOME", (base / "home").c_str());
        EnvScope xdg("XDG_DATA_HOME", c.dataHome ? dataHome.c_str() : nullptr);
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString((base / "work").string())));

        const TrashMove r = moveFileToTrash(file.string());

        QDir::setCurrent(previousCurrent);
        EXPECT_EQ(r.Moved, c.moved);
        EXPECT_EQ(r.Error.empty(), c.moved);
        if (c.moved) {
            const fs::path inTrash = base / c.trash / "files" / file.filename();
            EXPECT_EQ(fs::path(r.Location), inTrash);
            EXPECT_TRUE(fs::exists(inTrash));
            EXPECT_TRUE(fs::exists(base / c.trash / "info" / (file.filename().string() + ".trashinfo")));
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(r.Location, file.string());
            EXPECT_EQ(fs::exists(file), c.createFile);
        }
        // Nothing is dropped into the current folder.
        EXPECT_TRUE(fs::is_empty(base / "work"));
    }
    fs::remove_all(base);
}
