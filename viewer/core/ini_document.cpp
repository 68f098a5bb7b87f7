// SPDX-License-Identifier: GPL-3.0-or-later
#include "ini_document.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace corvix {

namespace {

std::string_view trim(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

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

std::string oneLine(std::string_view v)
{
    std::string s(v);
    for (char &c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

} // namespace

IniDocument IniDocument::parse(std::string_view text)
{
    IniDocument doc;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        Line line;
        line.raw = std::string(raw);
        std::string_view t = trim(raw);
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            if (close != std::string_view::npos) {
                line.kind = Line::Kind::Section;
                line.section = std::string(trim(t.substr(1, close - 1)));
            }
        } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
            size_t eq = t.find('=');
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return parse(text);
}

long IniDocument::findSection(std::string_view section) const
{
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Line::Kind::Section && sameName(m_lines[i].section, section))
            return long(i);
    return -1;
}

size_t IniDocument::sectionEnd(size_t header) const
{
    size_t i = header + 1;
    while (i < m_lines.size() && m_lines[i].kind != Line::Kind::Section)
        ++i;
    return i;
}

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
        if (l.kind == Line::Kind::Key && sameName(l.key, key)) {
            l.value = oneLine(value);
            l.raw = l.key + "=" + l.value;
            return;
        }
    }
    // Append after the section's last key, before any blank lines that separate it from the next.
    size_t at = end;
    while (at > size_t(h) + 1 && trim(m_lines[at - 1].raw).empty())
        --at;
    Line l;
    l.kind = Line::Kind::Key;
    l.key = std::string(key);
    l.value = oneLine(value);
    l.raw = l.key + "=" + l.value;
    m_lines.insert(m_lines.begin() + long(at), std::move(l));
}

std::string IniDocument::text() const
{
    std::string out;
    for (const Line &l : m_lines) {
        out += l.raw;
        out += "\r\n";
    }
    return out;
}

bool IniDocument::save(const std::string &path) const
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        const std::string t = text();
        out.write(t.data(), std::streamsize(t.size()));
        out.flush();
        if (!out) {
            out.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace corvix
