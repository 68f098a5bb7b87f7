// SPDX-License-Identifier: GPL-3.0-or-later
#include "ini_document.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace corvix {

namespace {

// Strips spaces and tabs from the front, and spaces, tabs and carriage returns from the back. For
// example, " key = v\r" becomes "key = v".
std::string_view trim(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

// Compares names without regard to case, for ASCII only: "Main" equals "MAIN", and bytes outside
// A-Z must match exactly.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Turns CR and LF into spaces, so a value can never start a new line when written out. For
// example, "a\nb" is stored as "a b".
std::string oneLine(std::string_view v)
{
    std::string s(v);
    for (char &c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

} // namespace

// Every input line becomes one Line that keeps its raw text, so text() gives back comments, blank
// lines and unrecognised lines unchanged. Only section headers and key lines get a kind, a name
// and a value.
IniDocument IniDocument::parse(std::string_view text)
{
    IniDocument doc;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // A UTF-8 byte order mark at the start is remembered, so that text() writes it back.
    if (text.substr(0, bom.size()) == bom) {
        doc.m_byteOrderMark = true;
        text.remove_prefix(bom.size());
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // A last line without a newline is still taken. Text ending in '\n' produces no empty line
        // after it.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        Line line;
        line.raw = std::string(raw);
        std::string_view t = trim(raw);
        // "[Main] ; note" gives the section "Main", since everything after ']' is ignored. A '['
        // with no ']' stays a plain line.
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            if (close != std::string_view::npos) {
                line.kind = Line::Kind::Section;
                line.section = std::string(trim(t.substr(1, close - 1)));
            }
        } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
            size_t eq = t.find('=');
            // eq > 0 keeps a line that starts with '=' from becoming a key. The value is
            // everything after the first '=', so "a=b=c" gives key "a" and value "b=c".
            if (eq != std::string_view::npos && eq > 0) {
                line.kind = Line::Kind::Key;
                line.key = std::string(trim(t.substr(0, eq)));
                line.value = std::string(trim(t.substr(eq + 1)));
            }
        }
        doc.m_lines.push_back(std::move(line));
    }
    return doc;
}

std::optional<IniDocument> IniDocument::load(const std::string &path)
{
    Loaded l = read(path);
    // Missing and Unreadable both become nullopt here; callers that must tell them apart use
    // read().
    if (l.state != Loaded::State::Read)
        return std::nullopt;
    return std::move(l.doc);
}

IniDocument::Loaded IniDocument::read(const std::string &path)
{
    Loaded result;
    // Non-blocking, so that a pipe in the file's place cannot hang the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A dangling link or no file at all is a missing file; anything else is in the way.
        result.state =
            (errno == ENOENT || errno == ENOTDIR) ? Loaded::State::Missing : Loaded::State::Unreadable;
        if (result.state == Loaded::State::Unreadable)
            result.problem = std::strerror(errno);
        return result;
    }
    // Set before any check, so every return through unusable reports Unreadable.
    result.state = Loaded::State::Unreadable;
    // Closes the descriptor, records the reason and returns a copy of the result.
    const auto unusable = [&](std::string why) {
        ::close(fd);
        result.problem = std::move(why);
        return result;
    };
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return unusable(std::strerror(errno));
    // Directories, pipes and devices are no settings files.
    if (!S_ISREG(st.st_mode))
        return unusable("not a regular file");
    // The message gives the limit in whole MB, which is the byte limit shifted right by 20.
    const std::string tooLarge = "larger than " + std::to_string(kMaxFileSize >> 20) + " MB";
    // The size is checked before reading, so a file already too large is refused without reading
    // it.
    if (st.st_size > kMaxFileSize)
        return unusable(tooLarge);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried. Any other error ends the load as Unreadable.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unusable(std::strerror(errno));
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
        // It may grow while it is read.
        if (text.size() > size_t(kMaxFileSize))
            return unusable(tooLarge);
    }
    ::close(fd);
    // A NUL byte anywhere marks the content as not text. The state stays Unreadable and no
    // document is built.
    if (text.find('\0') != std::string::npos) {
        result.problem = "not a text file";
        return result;
    }
    result.state = Loaded::State::Read;
    result.doc = parse(text);
    return result;
}

// The first matching header wins, so a later section with the same name is never used by value or
// setValue. Returns -1 when no header matches.
long IniDocument::findSection(std::string_view section) const
{
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Line::Kind::Section && sameName(m_lines[i].section, section))
            return long(i);
    return -1;
}

// Returns the index just past the section's last line: either the next header or the end of the
// document.
size_t IniDocument::sectionEnd(size_t header) const
{
    size_t i = header + 1;
    while (i < m_lines.size() && m_lines[i].kind != Line::Kind::Section)
        ++i;
    return i;
}

// Searches only between the header and the next header. The first matching key wins, so a later
// duplicate in the same section is ignored.
std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const
{
    long h = findSection(section);
    if (h < 0)
        return std::nullopt;
    for (size_t i = size_t(h) + 1, end = sectionEnd(size_t(h)); i < end; ++i)
        if (m_lines[i].kind == Line::Kind::Key && sameName(m_lines[i].key, key))
            return m_lines[i].value;
    return std::nullopt;
}

void IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    long h = findSection(section);
    // A missing section is added at the end of the document, with the header written as
    // "[section]".
    if (h < 0) {
        Line header;
        header.kind = Line::Kind::Section;
        header.section = std::string(section);
        header.raw = "[" + header.section + "]";
        m_lines.push_back(std::move(header));
        h = long(m_lines.size() - 1);
    }
    size_t end = sectionEnd(size_t(h));
    for (size_t i = size_t(h) + 1; i < end; ++i) {
        Line &l = m_lines[i];
        // An existing key is changed in place. Its raw line is rebuilt as key=value, so the
        // original spacing is lost, while the key keeps its stored spelling.
        if (l.kind == Line::Kind::Key && sameName(l.key, key)) {
            l.value = oneLine(value);
            l.raw = l.key + "=" + l.value;
            return;
        }
    }
    // Append after the section's last key, before any blank lines that separate it from the next.
    size_t at = end;
    // Example: a header at index 2, a key at 3, a blank line at 4 and the next header at 5. Then
    // end is 5, at steps back to 4, and the new key goes in before the blank line.
    while (at > size_t(h) + 1 && trim(m_lines[at - 1].raw).empty())
        --at;
    Line l;
    l.kind = Line::Kind::Key;
    l.key = std::string(key);
    l.value = oneLine(value);
    l.raw = l.key + "=" + l.value;
    m_lines.insert(m_lines.begin() + long(at), std::move(l));
}

// Every line, the last included, ends in CRLF, so a file read with LF endings is written back with
// CRLF.
std::string IniDocument::text() const
{
    std::string out = m_byteOrderMark ? "\xEF\xBB\xBF" : "";
    for (const Line &l : m_lines) {
        out += l.raw;
        out += "\r\n";
    }
    return out;
}

namespace {

namespace fs = std::filesystem;

bool mayWrite(const std::string &path)
{
    struct stat st = {};
    // Requires at least one write permission bit as well as access(W_OK). A file with no write
    // bits is therefore refused even for root, for whom access alone would succeed.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // Writes at explicit offsets starting from 0, so the descriptor's own position plays no
        // part. A return of 0 counts as a failure, which keeps the loop from spinning.
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string failure(const std::string &what, const std::string &path)
{
    // Reads errno as it is at the call, so it must be called right after the system call that
    // failed.
    return what + " " + path + " failed: " + std::strerror(errno);
}

} // namespace

// Decides how to save without writing anything: replace through a temporary file, overwrite in
// place, or refuse with a problem text. Every return that sets no mode carries a problem.
IniSavePlan planIniSave(const std::string &path)
{
    IniSavePlan plan;
    plan.target = path;
    std::error_code ec;
    // A symbolic link is followed, so the file it points to gets replaced rather than the link
    // itself. A link that cannot be resolved refuses the save.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        const fs::path resolved = fs::weakly_canonical(path, ec);
        if (ec) {
            plan.problem = "the link " + path + " cannot be followed";
            return plan;
        }
        plan.target = resolved.string();
    }
    const fs::path target(plan.target);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const IniDocument::Loaded onDisk = IniDocument::read(plan.target);
    switch (onDisk.state) {
    case IniDocument::Loaded::State::Unreadable:
        plan.problem = plan.target + " could not be read (" + onDisk.problem + ")";
        return plan;
    case IniDocument::Loaded::State::Read:
        if (!mayWrite(plan.target)) {
            plan.problem = plan.target + " is read-only";
            return plan;
        }
        // Replacing needs a writable folder for the temporary file and the rename. A writable file
        // in a read-only folder is therefore overwritten in place.
        plan.mode = mayWrite(folder.string()) ? IniSaveMode::Replace : IniSaveMode::InPlace;
        return plan;
    case IniDocument::Loaded::State::Missing:
        break;
    }
    // A new file: the nearest folder that exists must take it (missing ones are created).
    fs::path existing = folder;
    // Walks up to the nearest folder that exists. For a/b/c.ini where only a exists, a is the
    // folder checked. The walk stops at a root, or at a relative path with no parent.
    while (!fs::exists(existing, ec) && existing.has_parent_path() && existing != existing.parent_path())
        existing = existing.parent_path();
    if (!mayWrite(existing.string())) {
        plan.problem = "the folder " + existing.string() + " cannot be written";
        return plan;
    }
    plan.mode = IniSaveMode::Replace;
    return plan;
}

bool IniDocument::save(const std::string &path, std::string *error) const
{
    std::string ignored;
    // error may be null; the message then goes to a local string that is thrown away.
    std::string &why = error ? *error : ignored;
    const IniSavePlan plan = planIniSave(path);
    const std::string content = text();
    if (plan.mode == IniSaveMode::Refused) {
        why = plan.problem;
        return false;
    }
    if (plan.mode == IniSaveMode::InPlace) {
        // Non-blocking and checked again: a pipe put in the file's place since the plan was
        // made must neither hang the program nor receive the settings.
        const int fd = ::open(plan.target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            why = failure("opening", plan.target);
            return false;
        }
        struct stat st = {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            why = plan.target + " is not a regular file";
            return false;
        }
        // Overwrite, then cut: the old blocks are reused, so a full disk fails less often.
        const bool ok =
            writeAll(fd, content) && ::ftruncate(fd, off_t(content.size())) == 0 && ::fsync(fd) == 0;
        if (!ok)
            why = failure("writing", plan.target);
        ::close(fd);
        return ok;
    }

    const fs::path target(plan.target);
    std::error_code ec;
    // An error here is not checked on its own; if the folder is still missing, mkstemp fails and
    // reports it.
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    struct stat old = {};
    const bool existed = ::stat(plan.target.c_str(), &old) == 0;
    // The temporary file sits beside the target, so the rename stays within one file system.
    // mkstemp replaces the six X characters with a unique suffix.
    std::string tmp = plan.target + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        why = failure("creating a temporary file for", plan.target);
        return false;
    }
    // The new file keeps the permissions of the one it replaces.
    bool ok =
        (!existed || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAll(fd, content) && ::fsync(fd) == 0;
    if (!ok)
        why = failure("writing", plan.target);
    // close can report a write failure that showed up late. It is recorded only when nothing has
    // failed before it.
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = failure("writing", plan.target);
    }
    if (ok && ::rename(tmp.c_str(), plan.target.c_str()) != 0) {
        ok = false;
        why = failure("replacing", plan.target);
    }
    // On any failure the temporary file is removed, so no stray copy is left beside the target.
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

} // namespace corvix
