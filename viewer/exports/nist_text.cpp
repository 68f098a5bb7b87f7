// SPDX-License-Identifier: GPL-3.0-or-later
#include "nist_text.h"

#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvix {

std::string singleLineText(const std::string &text, size_t max)
{
    std::string out = text.substr(0, max);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

namespace {

// x with up to ten significant digits. A value that is exactly a 32-bit float (peak masses are)
// gets the shortest text that reads back as that float: 28.0061, not 28.0060997.
std::string xText(double x)
{
    const float f = float(x);
    if (std::isfinite(x) && double(f) == x) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, f);
        double shortest = 0;
        if (r.ec == std::errc() && std::from_chars(buf, r.ptr, shortest).ec == std::errc())
            return formatG(shortest, 10);
    }
    return formatG(x, 10);
}

} // namespace

NistText::NistText(std::vector<double> x, std::vector<double> y, const std::string &name)
    : m_x(std::move(x)), m_y(std::move(y)), m_name(singleLineText(name, kMaxName))
{
    const size_t n = std::min(m_x.size(), m_y.size());
    m_x.resize(n);
    m_y.resize(n);
    if (m_name.empty())
        m_name = "Name";
}

void NistText::setComment(const std::string &comment)
{
    m_comment = singleLineText(comment, kMaxComment);
}

void NistText::setFormula(const std::string &formula)
{
    m_formula = singleLineText(formula, kMaxFormula);
}

void NistText::addSynonym(const std::string &synonym)
{
    m_synonyms.push_back(singleLineText(synonym, kMaxName));
}

std::string NistText::text() const
{
    static constexpr const char *kEol = "\r\n";
    std::string t = "NAME: " + m_name + kEol;
    if (!m_comment.empty())
        t += "COMMENT: " + m_comment + kEol;
    if (!m_formula.empty())
        t += "FORMULA: " + m_formula + kEol;
    if (m_mw != 0)
        t += "MW: " + formatG(m_mw) + kEol;
    if (!m_cas.empty())
        t += "CAS: " + m_cas + kEol;
    for (const auto &s : m_synonyms)
        t += "SYNONYM: " + s + kEol;
    t += "Num Peaks: " + std::to_string(m_x.size()) + kEol;
    // One point on the first line, then twenty per line; x keeps ten digits so that masses and
    // times above 1000 are not rounded away.
    bool lineOpen = false;
    for (size_t i = 0; i < m_x.size(); ++i) {
        t += xText(m_x[i]) + " " + formatG(m_y[i]) + "; ";
        lineOpen = true;
        if (i % 20 == 0) {
            t += kEol;
            lineOpen = false;
        }
    }
    if (lineOpen)
        t += kEol;
    t += kEol; // the empty line that ends the record
    return t;
}

void NistText::write(ExportSession &session, const std::string &path, bool append) const
{
    ExportOutput &out = session.open(path, append);
    // Records are separated by an empty line: complete what an earlier writer left open.
    auto endsWith = [&](std::string_view end) {
        const std::string &t = out.tail();
        return t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0;
    };
    if (!out.tail().empty() && !endsWith("\n"))
        out.write("\r\n");
    if (!out.tail().empty() && !endsWith("\n\r\n") && !endsWith("\n\n"))
        out.write("\r\n");
    out.write(text());
}

} // namespace corvix
