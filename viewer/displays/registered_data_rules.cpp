// SPDX-License-Identifier: GPL-3.0-or-later
#include "registered_data_rules.h"

#include <charconv>

namespace corvix {

// Every line is one of two kinds: the descriptions when their count equals the value count, or "no
// description" on each line. For example, 3 values with 2 descriptions give three "no description"
// lines. An empty source gives an empty text.
std::string regDataDescriptionText(const RegDataSourceElement &s)
{
    const bool described = s.Descriptions.size() == s.Data.size();
    std::string text;
    for (size_t j = 0; j < s.Data.size(); ++j)
        text += (described ? s.Descriptions[j] : std::string("no description")) + "\n";
    return text;
}

std::string regDataValueText(const RegDataSourceElement &s, const std::string &decimal)
{
    std::string text;
    for (double v : s.Data) {
        // Locale-free digits; the separator is put in afterwards.
        char buf[64];
        // The precision of 15 with general format drops trailing zeros, so 2.50 becomes "2.5". The
        // result always uses '.', whatever the locale. Only the first '.' is swapped for the
        // separator, and that covers an exponent form such as "1.5e+20" too.
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
        std::string number(buf, res.ptr);
        if (const auto dot = number.find('.'); dot != std::string::npos)
            number.replace(dot, 1, decimal);
        text += number + "\n";
    }
    return text;
}

std::string regDataTabCaption(const std::string &name)
{
    std::string caption;
    for (char c : name)
        caption += c == '&' ? std::string("&&") : std::string(1, c);
    return caption;
}

const RegDataSourceElement *findRegDataSource(const std::vector<RegDataSourceElement> &sources,
                                              const std::string &name)
{
    for (const RegDataSourceElement &s : sources)
        if (s.Name == name)
            return &s;
    return nullptr;
}

std::string regDataPagesKey(const std::vector<RegDataSourceElement> &sources)
{
    // Lengths first, so no two different lists give the same key.
    std::string key;
    for (const RegDataSourceElement &s : sources) {
        const std::string desc = regDataDescriptionText(s);
        // For each source the key adds the name length, ":", the name, the text length, ":" and
        // the description text. For example, name "ab" with one element described "x" adds
        // "2:ab2:x\n". The element count enters through the number of lines in the description
        // text.
        key += std::to_string(s.Name.size()) + ":" + s.Name + std::to_string(desc.size()) + ":" + desc;
    }
    return key;
}

} // namespace corvix
