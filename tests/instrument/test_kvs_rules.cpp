// SPDX-License-Identifier: GPL-3.0-or-later
// The power-supply remote control's rules: set values, module descriptions, texts and the
// routing of messages by sender.
#include "kvs_rules.h"

#include <gtest/gtest.h>

using namespace corvix::kvs;

// The set value is kept in whole thousandths, with any further digits cut off toward zero:
// "12.3456" gives 12345.6 thousandths, which becomes 12345, and "-0.0009" gives -0.9, which
// becomes 0. A comma is taken as the decimal point, and blanks around the number are allowed.
TEST(KvsSetValue, ThousandthsTowardZeroAfterRounding)
{
    struct Case
    {
        const char *text;
        std::optional<int32_t> expected;
    };
    // The range is that of int32_t. "2147483.647" is INT32_MAX and "-2147483.648" is INT32_MIN, so
    // one thousandth further fails. "3e6" fails too, because it is 3,000,000,000 thousandths.
    const Case cases[] = {
        {"12.3456", 12345},
        {"1.001", 1001},
        {"1,001", 1001},
        {"-12.3456", -12345},
        {"0.0009", 0},
        {"-0.0009", 0},
        {"  2.5 ", 2500},
        {"2147483.647", 2147483647},
        {"-2147483.648", INT32_MIN},
        {"2147483.648", {}},
        {"3e6", {}},
        {"inf", {}},
        {"-inf", {}},
        {"nan", {}},
        {"", {}},
        {"1.2.3", {}},
        {"12V", {}},
    };
    for (const Case &c : cases) {
        const SetValue v = parseSetValue(c.text);
        EXPECT_EQ(v.Thousandths, c.expected) << c.text;
        // The parser returns either a value or an error text, never both and never neither.
        EXPECT_EQ(v.Error.empty(), c.expected.has_value()) << c.text;
    }
    // The error text quotes the input as it was typed.
    EXPECT_EQ(parseSetValue("abc").Error, "'abc' is not a valid floating point value");
}

// Section and key names match without regard to case, as "kvsmodule2" and "modulename" show. Any
// nonzero Visible value counts as true.
TEST(KvsModules, DescriptionsFromTheFile)
{
    const auto d =
        parseKvsModules("[General]\r\nMaxModuleCode=3\r\n"
                        "[KvsModule0]\r\nModuleName=Extractor\r\nSettable=1\r\nModuleUnit=0\r\n"
                        "Visible=1\r\n"
                        "[kvsmodule2]\r\nmodulename=Heater\r\nSettable=0\r\nModuleUnit=3\r\nVisible=7\r\n"
                        "[KvsModule9]\r\nModuleName=beyond\r\nVisible=1\r\n"
                        "[KvsModule01]\r\nModuleName=not a code\r\n");
    EXPECT_EQ(d.MaxModuleCode, 3);
    EXPECT_EQ(d[0].Name, "Extractor");
    EXPECT_TRUE(d[0].Settable && d[0].Visible);
    EXPECT_EQ(d[0].UnitCode, 0);
    EXPECT_EQ(d[2].Name, "Heater");
    EXPECT_FALSE(d[2].Settable);
    EXPECT_TRUE(d[2].Visible);
    EXPECT_EQ(d[2].UnitCode, 3);
    // Codes without a section have the defaults; codes past MaxModuleCode are not described.
    EXPECT_EQ(d[1].UnitCode, -1);
    EXPECT_FALSE(d[1].Visible);
    EXPECT_TRUE(d.has(3));
    EXPECT_FALSE(d.has(4));
    // KvsModule9 lies past MaxModuleCode 3, so it is not kept at all.
    EXPECT_EQ(d.Configured.count(9), 0u);
    // "KvsModule01" is not read as code 1, so code 1 stays unnamed.
    EXPECT_EQ(d[1].Name, "");
}

// A missing, negative, non-numeric or overflowing MaxModuleCode falls back to 0. 57345 is 0xE001,
// so it is capped at 0xDFFF, the last code below 0xE000.
TEST(KvsModules, MaxModuleCodeStaysBelowTheFixedCommands)
{
    const struct
    {
        const char *text;
        int max;
    } cases[] = {
        {"", 0},
        {"[General]\nMaxModuleCode=0\n", 0},
        {"[General]\nMaxModuleCode=-5\n", 0},
        {"[General]\nMaxModuleCode=57345\n", 0xDFFF},
        {"[General]\nMaxModuleCode=99999999999999999999\n", 0},
        {"[General]\nMaxModuleCode=x\n", 0},
    };
    for (const auto &c : cases) {
        const auto d = parseKvsModules(c.text);
        EXPECT_EQ(d.MaxModuleCode, c.max) << c.text;
        // Code 0 is described even when the file is empty.
        EXPECT_TRUE(d.has(0));
    }
    // A file that cannot be read gives the same defaults as an empty one.
    EXPECT_EQ(loadKvsModules("/nonexistent/KvsModules.ini").MaxModuleCode, 0);
    // The modules file is looked for in the same directory as the settings file.
    EXPECT_EQ(kvsModulesPath("/a/b/CorvixViewer.ini"), "/a/b/KvsModules.ini");
}

TEST(KvsTexts, CaptionsAndLabels)
{
    // In 0x80001052 the top bit adds the "beta" suffix, the nibbles 1, 05 give "1.05", and the low
    // nibble 2 is the beta number. Without the top bit, no suffix is added.
    EXPECT_EQ(versionCaption(0x80001052u), "KVS Controller v. 1.05 beta2");
    EXPECT_EQ(versionCaption(0x00001052u), "KVS Controller v. 1.05");
    // Version digits are printed as hex, so 0xA3F0 reads "A.3F".
    EXPECT_EQ(versionCaption(0x0000A3F0u), "KVS Controller v. A.3F");
    EXPECT_EQ(connectedCaption(0x1F2A), "KVS remote control (connected to KVS Control [0x00001F2A])");
    // With action 0 the wParam is the command alone (0x0000E00E here). An lParam of -1 is printed
    // as 0xFFFFFFFF.
    EXPECT_EQ(
        postFailedLine(makeWParam(kSetAll, 0), -1),
        "RCPostMessage failed to post message to KVS Control. (wParam: 0x0000E00E  lParam: 0xFFFFFFFF)");
    // The command is printed in decimal: 0xE0FF is 57599.
    EXPECT_EQ(unhandledLine(0xE0FF, 1, -3),
              "Unhandled KVS message - Command: 57599  Action: 1  Parameter: -3");
    const char *units[] = {"",
                           "V",
                           "mA",
                           "a.u.",
                           "\xC2\xB0"
                           "C",
                           "kHz",
                           "mbar",
                           ""};
    // Codes -1 and 6 lie outside the table and give an empty unit.
    for (int code = -1; code <= 6; ++code)
        EXPECT_EQ(unitText(code), units[code + 1]) << code;
    const char *modes[] = {"unknown", "undetermined", "positive", "negative", "inconsistent", "unknown"};
    // Modes 0 and 5 both read "unknown".
    for (int m = 0; m <= 5; ++m)
        EXPECT_EQ(ionModeText(m), std::string("Ion mode: ") + modes[m]);
    EXPECT_EQ(changeText(false, false), "change: not possible / not allowed");
    EXPECT_EQ(changeText(false, true), "change: not possible / allowed");
    EXPECT_EQ(changeText(true, false), "change: possible / not allowed");
    EXPECT_EQ(changeText(true, true), "change: possible / allowed");
    // 12345 thousandths are shown with two decimals, as 12.35. The second argument sets the
    // decimal sign used, as in "-0,50".
    EXPECT_EQ(valueText(12345), "12.35");
    EXPECT_EQ(valueText(-500, {",", "."}), "-0,50");
    // Only index 1 maps to a filament here; index 2 and negative indexes give none.
    EXPECT_EQ(filamentIndex(1), 1);
    EXPECT_EQ(filamentIndex(2), std::nullopt);
    EXPECT_EQ(filamentIndex(-1), std::nullopt);
}

// A Link holds the window's own bus name and its peer, which is empty while free. Only a posted
// connect can set up a peer, and while a peer is held, only messages from that peer are handled. A
// disconnect from the peer counts whether or not it was posted, and an empty sender is always
// dropped.
TEST(KvsRouting, OnlyThePeerIsHeard)
{
    const Link free{":1.5", ""};
    const Link held{":1.5", ":1.9"};
    const struct
    {
        Link link;
        const char *sender;
        bool posted;
        uint32_t w;
        Route route;
    } cases[] = {
        // Its own broadcast comes back to it.
        {free, ":1.5", false, makeWParam(kConnect, 0), Route::Drop},
        // Another viewer's broadcast connect.
        {free, ":1.7", false, makeWParam(kConnect, 0), Route::Drop},
        {free, ":1.9", true, makeWParam(kConnect, 1), Route::Connect},
        {held, ":1.9", true, makeWParam(kConnect, 1), Route::Connect},
        // A second control program cannot take the connection over.
        {held, ":1.8", true, makeWParam(kConnect, 1), Route::Drop},
        {held, ":1.9", false, makeWParam(kConnect, 1), Route::Drop},
        {free, ":1.9", true, makeWParam(kVersion, 1), Route::Drop},
        {held, ":1.9", true, makeWParam(kVersion, 1), Route::Handle},
        {held, ":1.9", false, makeWParam(kDisconnect, 1), Route::Handle},
        {held, ":1.8", true, makeWParam(kDisconnect, 1), Route::Drop},
        {held, ":1.8", false, makeWParam(3, 1), Route::Drop},
        {held, "", true, makeWParam(3, 1), Route::Drop},
    };
    for (const auto &c : cases)
        EXPECT_EQ(routeMessage(c.link, c.sender, c.posted, c.w), c.route)
            << c.sender << " posted " << c.posted << " w " << std::hex << c.w << " peer " << c.link.Peer;
}
