// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_test_util.h"
#include "nist_text.h"
#include "source_fixtures.h"

#include <gtest/gtest.h>

namespace corvix {
namespace {

using test::fileText;
using test::putFile;

// Returns n values counting up by one from start. For example, ramp(3, 1) is 1, 2, 3.
std::vector<double> ramp(size_t n, double start)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = start + double(i);
    return v;
}

TEST(NistText, RecordsAsWritten)
{
    struct Case
    {
        const char *what;
        NistText record;
        std::string expected;
    };
    NistText withComment({28.0061, 28.0061, 28.0061}, {0, 1250, 0}, "seg: 0  buf: 0  write: 0");
    withComment.setComment("the comment text");
    // An empty name is written as Name, and control characters in the comment become blanks.
    NistText all({1234.5678, 1234.5678}, {0.5, 7}, "");
    all.setComment("line\none\ttab");
    // 30 carbons are cut to 23 in the FORMULA line.
    all.setFormula(std::string(30, 'C'));
    all.setMolecularWeight(28.0313);
    all.setCasNumber("7727-37-9");
    all.addSynonym("nitrogen");
    // There are 21 masses and 22 intensities, and only 21 points are written.
    NistText twentyOne(ramp(21, 1), std::vector<double>(22, 2), "n");
    std::string twentyOneLines = "1 2; \r\n";
    for (int i = 2; i <= 21; ++i)
        twentyOneLines += std::to_string(i) + " 2; ";
    // The first point ends its own line and later lines hold up to 20 points each, as the 3- and
    // 21-point cases show. Intensities are written in their shortest form, such as 0.5 and 1250.
    Case cases[] = {
        {"three points and a comment", withComment,
         "NAME: seg: 0  buf: 0  write: 0\r\nCOMMENT: the comment text\r\nNum Peaks: 3\r\n"
         "28.0061 0; \r\n28.0061 1250; 28.0061 0; \r\n\r\n"},
        {"every field; control characters as blanks; ten digits of x", all,
         "NAME: Name\r\nCOMMENT: line one tab\r\nFORMULA: " + std::string(23, 'C') +
             "\r\nMW: 28.0313\r\nCAS: 7727-37-9\r\nSYNONYM: nitrogen\r\nNum Peaks: 2\r\n"
             "1234.5678 0.5; \r\n1234.5678 7; \r\n\r\n"},
        {"no points", NistText({}, {}, "empty"), "NAME: empty\r\nNum Peaks: 0\r\n\r\n"},
        {"masses of the peak table (32-bit) as they were typed",
         NistText({double(28.0061f), double(1234.5678f)}, {1, 2}, "f"),
         "NAME: f\r\nNum Peaks: 2\r\n28.0061 1; \r\n1234.5677 2; \r\n\r\n"},
        {"21 points: lines of 1 and 20", twentyOne,
         "NAME: n\r\nNum Peaks: 21\r\n" + twentyOneLines + "\r\n\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.record.text(), c.expected) << c.what;

    // A 600-character name is cut to 511 characters.
    EXPECT_EQ(NistText({}, {}, std::string(600, 'a')).name().size(), 511u);
}

TEST(NistText, AppendedRecordsStayApart)
{
    test::TempDir dir;
    const std::string path = dir.file("lib.msp");
    // An older record that stops right after its last point.
    putFile(path, "NAME: old\r\nNum Peaks: 1\r\n1 2; ");
    NistText a({16}, {3}, "a"), b({25}, {4}, "b");
    SilentProgress quiet;
    for (const NistText *r : {&a, &b}) {
        ExportSession session("", quiet);
        // Each record is appended in its own export session, which has no data file.
        const ExportOutcome o = runExport(session, [&](ExportSession &s) { r->write(s, path, true); });
        ASSERT_EQ(o.kind, ExportOutcome::Done) << o.message;
    }
    // The old record stopped mid-line, so it is first closed with CRLF and an empty line, and the
    // new records follow after that separator.
    EXPECT_EQ(fileText(path), "NAME: old\r\nNum Peaks: 1\r\n1 2; \r\n\r\n" + a.text() + b.text());

    // Read back the way a reader of the format does: records are separated by empty lines.
    std::vector<std::string> names;
    std::string text = fileText(path), line;
    bool inRecord = false;
    // Lines are split on CRLF. A NAME line at the start of the file or after an empty line opens
    // the next record.
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find("\r\n", pos);
        line = text.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) {
            inRecord = false;
        } else if (!inRecord) {
            ASSERT_EQ(line.rfind("NAME: ", 0), 0u) << line;
            names.push_back(line.substr(6));
            inRecord = true;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"old", "a", "b"}));

    // Replacing writes the one record.
    ExportSession session("", quiet);
    // Replace mode drops the three appended records and leaves only b.
    ASSERT_EQ(runExport(session, [&](ExportSession &s) { b.write(s, path, false); }).kind,
              ExportOutcome::Done);
    EXPECT_EQ(fileText(path), b.text());
}

} // namespace
} // namespace corvix
