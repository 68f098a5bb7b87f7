// SPDX-License-Identifier: GPL-3.0-or-later
// What every export shares: outputs written through temporary files that replace their targets
// only when the whole export succeeded, checked library reads, progress with cancellation and the
// checks of a target name. Qt-free; the dialogs and corvix-export drive it.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvix {

// An export stopped: the message is meant for the user.
class ExportError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// The user asked the export to stop.
class ExportCancelled : public std::exception
{
  public:
    const char *what() const noexcept override { return "export cancelled"; }
};

// Throws ExportError with the library's text for a failed call (anything but 4 = success).
void checkRead(int code, std::string_view what);

// Progress of a running export. step() shows a caption (and lets the window repaint); it returns
// false once the user asked to cancel.
class ExportProgress
{
  public:
    virtual ~ExportProgress() = default;
    virtual bool step(const std::string &caption) = 0;
};

// Reports nothing and never cancels.
class SilentProgress : public ExportProgress
{
  public:
    bool step(const std::string &) override { return true; }
};

// One output file in the making: written to a temporary file beside the target.
class ExportOutput
{
  public:
    ExportOutput(const ExportOutput &) = delete;
    ExportOutput &operator=(const ExportOutput &) = delete;
    ~ExportOutput();

    void write(std::string_view text);
    const std::string &target() const { return m_target; }
    // The last bytes written so far, at most four (appended outputs start with the old contents).
    const std::string &tail() const { return m_tail; }
    const std::string &temporaryPath() const { return m_temp; }

  private:
    friend class ExportSession;
    ExportOutput(std::string target, std::string temp, std::FILE *file);
    void finish();
    void discard();

    std::string m_target;
    std::string m_temp;
    std::FILE *m_file = nullptr;
    bool m_failed = false;
    std::string m_tail;
};

enum class ReplacePolicy {
    Replace, // an existing target is replaced
    Refuse   // an existing target stops the export
};

// One run of an export. Outputs opened through it replace their targets in commit(); a session
// destroyed without a successful commit removes every temporary file and leaves the targets as
// they were.
class ExportSession
{
  public:
    // dataFile: the open data file, never a valid target.
    ExportSession(std::string dataFile, ExportProgress &progress,
                  ReplacePolicy policy = ReplacePolicy::Replace);
    ~ExportSession();
    ExportSession(const ExportSession &) = delete;
    ExportSession &operator=(const ExportSession &) = delete;

    // Starts an output for target. With append the new file starts with the target's current
    // contents, so the target only changes when the export succeeds.
    ExportOutput &open(const std::string &target, bool append = false);
    // Done with an output: closes its temporary file (it still waits for commit).
    void close(ExportOutput &output) { output.finish(); }
    // Shows progress; throws ExportCancelled when the user asked to stop.
    void step(const std::string &caption);
    // Closes every output and moves them onto their targets. Throws ExportError on failure.
    void commit();

  private:
    std::string m_dataFile;
    ExportProgress &m_progress;
    ReplacePolicy m_policy;
    std::vector<std::unique_ptr<ExportOutput>> m_outputs;
    bool m_committed = false;
};

// Problems of a typed output file name (empty when fine): empty, path separators, the data file.
std::string fileNameProblem(const std::string &name);
// Whether two paths name the same file (also through links; missing files compare by text).
bool sameFile(const std::string &a, const std::string &b);

// Outcome of runExport.
struct ExportOutcome
{
    enum Kind { Done, Cancelled, Failed } kind = Done;
    std::string message;
};

// Runs body and turns its exceptions into an outcome; whatever body opened in the session is
// committed on success and removed otherwise.
ExportOutcome runExport(ExportSession &session, const std::function<void(ExportSession &)> &body);

// Name without directory; directory part with a trailing separator ("" when none).
std::string fileNamePart(const std::string &path);
std::string directoryPart(const std::string &path);
// A data file's name without its ".h5" extension (any other name is kept whole).
std::string baseNameOfDataFile(const std::string &path);

} // namespace corvix
