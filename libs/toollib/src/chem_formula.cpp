// SPDX-License-Identifier: GPL-3.0-or-later
#include "chem_formula.h"

#include "chem_elements.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace toollib::chem {

namespace {

bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}
bool isLower(char c)
{
    return c >= 'a' && c <= 'z';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

using Key = std::pair<int, int>; // atomic number, isotope index

// Recursive-descent parser whose m_pos only moves forward. Counts are keyed by (atomic number,
// isotope index), where index -1 stands for the natural mix.
class Parser
{
  public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Parses groups until ')' or the end; adds the atoms times multiplier into counts.
    bool parseSequence(std::map<Key, long long> &counts, int depth)
    {
        // Bounds the recursion: a 33rd nested parenthesis is rejected.
        if (depth > kMaxNesting)
            return false;
        bool any = false;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == ')')
                break;
            // Each group is collected in its own map so that a following count multiplies only
            // that group; "(CH3)2" yields C 2 and H 6.
            std::map<Key, long long> group;
            if (c == '(') {
                ++m_pos;
                if (!parseSequence(group, depth + 1))
                    return false;
                if (m_pos >= m_text.size() || m_text[m_pos] != ')')
                    return false;
                ++m_pos;
            } else if (c == '[') {
                if (!parseIsotopeBlock(group))
                    return false;
            } else if (isUpper(c)) {
                if (!parseElement(group))
                    return false;
            } else {
                return false;
            }
            long long n = 1;
            if (!parseCount(n))
                return false;
            for (const auto &[key, count] : group) {
                const long long total = count * n; // both at most kMaxAtoms, no overflow
                long long &slot = counts[key];
                slot += total;
                // The check runs after each addition. The slot was at most kMaxAtoms before it and
                // total is at most 1e14, so the sum cannot overflow.
                if (slot > kMaxAtoms)
                    return false;
            }
            any = true;
        }
        // False for an empty sequence, so "()" and a formula starting with ')' are rejected.
        return any;
    }

    std::size_t position() const { return m_pos; }

  private:
    // A count of "0" is accepted and gives n = 0; parseFormula later drops the resulting zero
    // entries.
    bool parseCount(long long &n)
    {
        if (m_pos >= m_text.size() || !isDigit(m_text[m_pos]))
            return true; // no number: count 1
        n = 0;
        while (m_pos < m_text.size() && isDigit(m_text[m_pos])) {
            n = n * 10 + (m_text[m_pos] - '0');
            // Checked per digit, so n is rejected as soon as it passes kMaxAtoms and cannot grow
            // past about ten times that.
            if (n > kMaxAtoms)
                return false;
            ++m_pos;
        }
        return true;
    }

    const Element *parseSymbol()
    {
        if (m_pos >= m_text.size() || !isUpper(m_text[m_pos]))
            return nullptr;
        // A two-letter symbol wins over a one-letter one ("Co" is cobalt, "CO" carbon and oxygen).
        if (m_pos + 1 < m_text.size() && isLower(m_text[m_pos + 1])) {
            if (const Element *e = elementBySymbol(m_text.substr(m_pos, 2))) {
                m_pos += 2;
                return e;
            }
        }
        // When no two-letter symbol exists, one letter is taken and the lowercase letter is left
        // behind. parseSequence then rejects it, so "Cx" fails.
        if (const Element *e = elementBySymbol(m_text.substr(m_pos, 1))) {
            ++m_pos;
            return e;
        }
        return nullptr;
    }

    bool parseElement(std::map<Key, long long> &group)
    {
        const Element *e = parseSymbol();
        if (e == nullptr)
            return false;
        group[{e->atomicNumber, -1}] = 1;
        return true;
    }

    // "[13C]": one atom of the isotope with mass number 13.
    bool parseIsotopeBlock(std::map<Key, long long> &group)
    {
        ++m_pos; // '['
        int massNumber = 0;
        int digits = 0;
        // Reads at most four digits; a fifth digit is left as the start of the symbol and makes
        // parseSymbol fail.
        while (m_pos < m_text.size() && isDigit(m_text[m_pos]) && digits < 4) {
            massNumber = massNumber * 10 + (m_text[m_pos] - '0');
            ++m_pos;
            ++digits;
        }
        if (digits == 0)
            return false;
        const Element *e = parseSymbol();
        if (e == nullptr || m_pos >= m_text.size() || m_text[m_pos] != ']')
            return false;
        ++m_pos;
        for (std::size_t i = 0; i < e->isotopes.size(); ++i) {
            if (e->isotopes[i].massNumber == massNumber) {
                group[{e->atomicNumber, static_cast<int>(i)}] = 1;
                return true;
            }
        }
        // A mass number missing from the element's isotope table rejects the formula.
        return false;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

std::string_view trim(std::string_view s)
{
    // Leading blanks are spaces or tabs only; trailing ones may also be CR or LF.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

} // namespace

long long Formula::atomCount() const
{
    long long n = 0;
    for (const FormulaPart &p : parts)
        n += p.count;
    return n;
}

double Formula::neutralMass() const
{
    double m = 0.0;
    for (const FormulaPart &p : parts) {
        const Element *e = elementByNumber(p.atomicNumber);
        // Natural entries use the main isotope's mass, not an average.
        const int iso = p.isotopeIndex >= 0 ? p.isotopeIndex : e->mainIsotope;
        m += static_cast<double>(p.count) * e->isotopes[static_cast<std::size_t>(iso)].mass;
    }
    return m;
}

double Formula::toIonMass(double neutral) const
{
    if (charge == 0)
        return neutral;
    // Example: neutral 100 with charge +2 gives (100 - 2 * 0.000548...) / 2 ≈ 49.99945; a negative
    // charge adds the electron masses instead.
    return (neutral - charge * kElectronMass) / std::abs(charge);
}

std::optional<Formula> parseFormula(std::string_view text)
{
    text = trim(text);
    int charge = 0;
    // Only the trailing run of one sign counts toward the charge. In "X+-" just the "-" counts,
    // and the leftover '+' later fails the parse.
    if (!text.empty() && (text.back() == '+' || text.back() == '-')) {
        const char sign = text.back();
        while (!text.empty() && text.back() == sign) {
            text.remove_suffix(1);
            if (++charge > kMaxCharge)
                return std::nullopt;
        }
        if (sign == '-')
            charge = -charge;
    }
    if (text.empty())
        return std::nullopt;
    std::map<Key, long long> counts;
    Parser parser(text);
    // A stray ')' stops parseSequence early, so the position check rejects it.
    if (!parser.parseSequence(counts, 0) || parser.position() != text.size())
        return std::nullopt;
    Formula f;
    f.charge = charge;
    long long total = 0;
    // Map order puts parts by atomic number, then isotope index, with the natural mix (-1) first.
    for (const auto &[key, count] : counts) {
        total += count;
        if (total > kMaxAtoms)
            return std::nullopt;
        // Zero-count entries are dropped; if nothing remains, the formula is rejected below.
        if (count > 0)
            f.parts.push_back({key.first, key.second, count});
    }
    if (f.parts.empty())
        return std::nullopt;
    return f;
}

} // namespace toollib::chem
