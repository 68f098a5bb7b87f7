// SPDX-License-Identifier: GPL-3.0-or-later
// One record of the NIST mass-spectral text format (*.msp) from a stick spectrum, and its writer.
#pragma once

#include "export_runner.h"

#include <string>
#include <vector>

namespace corvix {

class NistText
{
  public:
    static constexpr size_t kMaxName = 511;
    static constexpr size_t kMaxComment = 1023;
    static constexpr size_t kMaxFormula = 23;

    // Points are the pairs of x and y up to the shorter of the two; an empty name becomes "Name".
    NistText(std::vector<double> x, std::vector<double> y, const std::string &name);
    void setComment(const std::string &comment);
    void setFormula(const std::string &formula);
    void setMolecularWeight(double mw) { m_mw = mw; }
    void setCasNumber(const std::string &cas) { m_cas = cas; }
    void addSynonym(const std::string &synonym);

    // The record: its lines end with CR LF and it ends with an empty line.
    std::string text() const;

    // Writes the record to path, replacing the file or appending to it; an appended record starts
    // on a line of its own.
    void write(ExportSession &session, const std::string &path, bool append) const;

    const std::string &name() const { return m_name; }
    const std::string &comment() const { return m_comment; }
    const std::string &formula() const { return m_formula; }
    size_t pointCount() const { return m_x.size(); }

  private:
    std::vector<double> m_x, m_y;
    std::string m_name, m_comment, m_formula;
    double m_mw = 0;
    std::string m_cas;
    std::vector<std::string> m_synonyms;
};

// Text of one line: control characters become blanks, then it is cut to at most max bytes.
std::string singleLineText(const std::string &text, size_t max);

} // namespace corvix
