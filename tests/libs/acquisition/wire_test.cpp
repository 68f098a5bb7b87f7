// SPDX-License-Identifier: GPL-3.0-or-later
// Control payloads: a round trip, and a hostile or truncated payload read without overruns.
#include "wire.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace corvix::acq;

// Values come back in the order written, within the limits of 255 characters and 10 doubles, and
// atEnd shows no bytes were left over.
TEST(Wire, RoundTrip)
{
    WireWriter w;
    const double values[] = {1.5, -2.0, 1e300};
    w.putI32(-7);
    w.putString("/CorvixViewer/PeakFit");
    w.putDoubles(values, 3);
    // The value does not fit 32 bits, so it checks that all 8 bytes survive.
    w.putI64(132000000000000000LL);
    WireReader r(w.bytes());
    int32_t i = 0;
    std::string s;
    std::vector<double> v;
    int64_t t = 0;
    ASSERT_TRUE(r.getI32(i) && r.getString(s, 255) && r.getDoubles(v, 10) && r.getI64(t));
    EXPECT_EQ(i, -7);
    EXPECT_EQ(s, "/CorvixViewer/PeakFit");
    EXPECT_EQ(v, std::vector<double>(values, values + 3));
    EXPECT_EQ(t, 132000000000000000LL);
    EXPECT_TRUE(r.atEnd());
}

TEST(Wire, HostilePayloadsFail)
{
    struct Case
    {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    // A 4-byte length or count in native byte order, followed by extra filler bytes.
    auto withLength = [](int32_t n, std::size_t extra) {
        std::vector<uint8_t> b(4 + extra, 'x');
        std::memcpy(b.data(), &n, 4);
        return b;
    };
    // Each payload goes to both readers; a count of 0x7fffffff doubles would need about 16 GiB,
    // far more than the 16 bytes present.
    const Case cases[] = {
        {"empty", {}},
        {"short length", {1, 0}},
        {"length beyond the payload", withLength(100, 10)},
        {"negative length", withLength(-1, 10)},
        {"length above the limit", withLength(300, 300)},
        {"huge count", withLength(0x7fffffff, 16)},
    };
    for (const auto &c : cases) {
        WireReader rs(c.bytes);
        std::string s;
        EXPECT_FALSE(rs.getString(s, 255)) << c.what;
        WireReader rd(c.bytes);
        std::vector<double> v;
        EXPECT_FALSE(rd.getDoubles(v, 1024)) << c.what;
    }
}

TEST(Wire, SlotsStayTerminatedAndWholeCharacters)
{
    char slot[8];
    // Eight bytes hold seven characters and the terminating NUL.
    copyToSlot(slot, sizeof slot, "abcdefghij");
    EXPECT_STREQ(slot, "abcdefg");
    // Six letters plus the two-byte character need 8 bytes before the NUL; keeping only its first
    // byte would leave half a character, so the whole character is dropped.
    copyToSlot(slot, sizeof slot, "abcdef\xc3\xa4"); // a two-byte character across the cut
    EXPECT_STREQ(slot, "abcdef");
    char raw[4] = {'a', 'b', 'c', 'd'};
    // A slot without a NUL is read only up to its size, giving all four bytes.
    EXPECT_EQ(fromSlot(raw, sizeof raw), "abcd");
}
