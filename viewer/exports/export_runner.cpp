// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_runner.h"

#include "toollib.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace corvix {

namespace fs = std::filesystem;

// 4 is success for the library. Any other code becomes an ExportError naming what was read,
// followed by the library's text or, when it has none, a form like "spectrum: error 7".
void checkRead(int code, std::string_view what)
{
    if (code == 4)
        return;
    const char *text = VmTranslateReturnValue(code);
    throw ExportError(std::string(what) + ": " + (text ? text : "error " + std::to_string(code)));
}

// ---------------------------------------------------------------------------------------------

ExportOutput::ExportOutput(std::string target, std::string temp, std::FILE *file)
    : m_target(std::move(target)), m_temp(std::move(temp)), m_file(file)
{
}

ExportOutput::~ExportOutput()
{
    discard();
}

void ExportOutput::write(std::string_view text)
{
    // After the first failed write all later writes are skipped; ExportSession::step and finish
    // report the failure.
    if (!m_file || m_failed)
        return;
    // m_tail keeps the last four bytes. With tail "ab", writing "cdefg" adds "defg" to give
    // "abdefg", which is trimmed to "defg".
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
        m_failed = true;
    else if (!text.empty())
        m_tail += text.substr(text.size() > 4 ? text.size() - 4 : 0);
    if (m_tail.size() > 4)
        m_tail.erase(0, m_tail.size() - 4);
}

void ExportOutput::finish()
{
    if (!m_file)
        return;
    // fclose runs even when the flush or an earlier write failed, so the handle is always
    // released. Clearing m_file makes a later finish or discard a no-op for it.
    bool ok = !m_failed && std::fflush(m_file) == 0;
    ok = (std::fclose(m_file) == 0) && ok;
    m_file = nullptr;
    if (!ok)
        throw ExportError("Could not write " + m_target);
}

void ExportOutput::discard()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // The temporary file is removed unless commit has renamed it onto the target and cleared
    // m_temp.
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

// ---------------------------------------------------------------------------------------------

ExportSession::ExportSession(std::string dataFile, ExportProgress &progress, ReplacePolicy policy)
    : m_dataFile(std::move(dataFile)), m_progress(progress), m_policy(policy)
{
}

ExportSession::~ExportSession()
{
    // Without a commit every temporary file is removed and the targets keep their contents.
    if (!m_committed)
        for (auto &o : m_outputs)
            o->discard();
}

namespace {

// The mode a new file gets from the process's umask.
mode_t newFileMode()
{
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 a new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

ExportOutput &ExportSession::open(const std::string &target, bool append)
{
    // These checks run before anything is created. They reject the open data file, the same target
    // twice in one session, a target that is not a regular file, and, under Refuse, an existing
    // target that is not being appended to.
    if (!m_dataFile.empty() && sameFile(target, m_dataFile))
        throw ExportError("The open data file cannot be overwritten: " + target);
    for (const auto &o : m_outputs)
        if (o->m_target == target)
            throw ExportError("The export would write " + target + " twice");

    struct stat st
    {
    };
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        throw ExportError("Not a regular file: " + target);
    if (exists && m_policy == ReplacePolicy::Refuse && !append)
        throw ExportError("The file exists already: " + target);

    // The temporary file sits beside the target, so the rename in commit stays within one file
    // system. For example, "out/a.mzML" gives "out/.a.mzML.XXXXXX".
    std::string pattern = directoryPart(target) + "." + fileNamePart(target) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw ExportError("Could not write " + target);
    ::fchmod(fd, exists ? (st.st_mode & 07777) : newFileMode());
    std::FILE *file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(pattern.c_str());
        throw ExportError("Could not write " + target);
    }
    // The output is registered before the old contents are copied, so a failed copy still leaves
    // the temporary file in the session for removal.
    m_outputs.push_back(std::unique_ptr<ExportOutput>(new ExportOutput(target, pattern, file)));
    ExportOutput &out = *m_outputs.back();
    if (append && exists) {
        std::FILE *old = std::fopen(target.c_str(), "rb");
        if (!old)
            throw ExportError("Could not read " + target);
        char buf[65536];
        size_t n;
        // The old contents pass through write, so tail() and the failure flag cover them too.
        while ((n = std::fread(buf, 1, sizeof buf, old)) > 0)
            out.write(std::string_view(buf, n));
        const bool readFailed = std::ferror(old) != 0;
        std::fclose(old);
        if (readFailed)
            throw ExportError("Could not read " + target);
    }
    return out;
}

void ExportSession::step(const std::string &caption)
{
    // A write that failed (a full disk, a size limit) ends the export here rather than after
    // gigabytes more of output that would be thrown away.
    for (const auto &o : m_outputs)
        if (o->m_failed)
            throw ExportError("Could not write " + o->m_target);
    if (!m_progress.step(caption))
        throw ExportCancelled();
}

void ExportSession::commit()
{
    for (auto &o : m_outputs)
        o->finish();
    // All outputs are closed before any target is replaced, so a write failure in any one of them
    // leaves every target untouched.
    for (auto &o : m_outputs) {
        if (::rename(o->m_temp.c_str(), o->m_target.c_str()) != 0)
            throw ExportError("Could not write " + o->m_target);
        // m_temp is cleared so discard does not unlink the file that is now at the target path.
        o->m_temp.clear();
    }
    m_committed = true;
}

// ---------------------------------------------------------------------------------------------

std::string fileNameProblem(const std::string &name)
{
    if (name.empty())
        return "No output file name given.";
    // Only a bare file name passes. "a/b.txt" and "..\x" fail here, and "." and ".." fail on the
    // next check.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return "The output file name must not contain path separators: " + name;
    if (name == "." || name == "..")
        return "Not a file name: " + name;
    return {};
}

bool sameFile(const std::string &a, const std::string &b)
{
    std::error_code ec;
    // equivalent fails when either path is missing. weakly_canonical then resolves the existing
    // prefix of each path, and if even that fails the texts are compared.
    if (fs::equivalent(a, b, ec) && !ec)
        return true;
    const fs::path ca = fs::weakly_canonical(a, ec);
    if (ec)
        return a == b;
    const fs::path cb = fs::weakly_canonical(b, ec);
    if (ec)
        return a == b;
    return ca == cb;
}

ExportOutcome runExport(ExportSession &session, const std::function<void(ExportSession &)> &body)
{
    try {
        body(session);
        session.commit();
        // {} is Done with an empty message.
        return {};
    } catch (const ExportCancelled &) {
        return {ExportOutcome::Cancelled, {}};
    } catch (const ExportError &e) {
        return {ExportOutcome::Failed, e.what()};
    } catch (const std::bad_alloc &) {
        return {ExportOutcome::Failed, "Not enough memory for the export"};
    } catch (const std::length_error &) {
        return {ExportOutcome::Failed, "Not enough memory for the export"};
    }
}

std::string fileNamePart(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    // "a/b/c.h5" gives "c.h5" here and "a/b/" from directoryPart. A path without '/' is all name
    // and no directory.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryPart(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseNameOfDataFile(const std::string &path)
{
    std::string name = fileNamePart(path);
    // "run.h5" gives "run". A name of just ".h5" is kept whole, because the name must be longer
    // than the extension.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".h5") == 0)
        name.resize(name.size() - 3);
    return name;
}

} // namespace corvix
