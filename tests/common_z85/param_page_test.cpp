/*
 * Checks how a parameter page's layout is told from its checksum and tag, how a page is sealed
 * again after a change, and how its time-zone byte is coded. Pages come from MakeParamPage or are
 * built from zeros, then altered so that one rule at a time decides. The sum is computed here
 * separately, to compare with what the page functions store.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common_z85/kv_protocol.h"
#include "common_z85/param_page.h"
#include "core/le.h"
#include "tests/common_z85/flash_records.h"

namespace {

// The sum starts after the four bytes that store it: a length of 111 covers bytes 4 to 114, so it
// ends with the last byte of the tag at 111.
uint32_t S(const ParamPage& p, uint32_t n) { return ByteSum(p.bytes + 4, n); }

ParamPage Zero() {
    ParamPage p;
    std::memset(p.bytes, 0, sizeof(p.bytes));
    return p;
}

TEST(ParamPageLayout, ChecksumLengthsAndTagPlaces) {
    const struct {
        int32_t layout;
        uint32_t length;
        int32_t tag;
    } cases[] = {{-1, 24, -1},  {0, 24, -1}, {1, 24, -1},   {2, 72, -1},
                 {3, 170, 170}, {4, 64, 64}, {5, 111, 111}, {6, 0, -1}};
    // Layouts without a tag give -1 for its place. Layouts -1 and 0 get the 24 bytes of layout 1,
    // but 6 gets a length of 0.
    for (const auto& c : cases) {
        EXPECT_EQ(ParamPage_checksumLength(c.layout), c.length) << c.layout;
        EXPECT_EQ(ParamPage_tagOffset(c.layout), c.tag) << c.layout;
    }
}

TEST(ParamPageLayout, DetectionTakesTheFirstMatchInItsOrder) {
    const struct {
        const char* what;
        std::function<ParamPage()> make;
        int32_t layout;
    } cases[] = {
        {"each layout as made", [] { return MakeParamPage(5); }, 5},
        {"layout 4", [] { return MakeParamPage(4); }, 4},
        {"layout 3", [] { return MakeParamPage(3); }, 3},
        {"layout 2", [] { return MakeParamPage(2); }, 2},
        {"layout 1", [] { return MakeParamPage(1); }, 1},
        {"sum of 111 and of 24 without the tag: the 72-byte rule comes first",
         [] {
             // One nonzero byte near the start makes the sums over 24, 72 and 111 bytes all 9. The
             // tagged layouts fall out for want of a tag, and of the two left, 2 is tried before
             // 1.
             ParamPage p = Zero();
             p.bytes[5] = 9;
             StoreLe32(p.bytes, S(p, 111));
             return p;
         },
         2},
        {"sum of 72 with a tag at 111 that the sum of 111 does not match",
         [] {
             ParamPage p = Zero();
             p.bytes[5] = 9;
             // The tag lies past byte 75, the last one the 72-byte sum covers. That sum stays 9,
             // while the sum of 111 also takes in the tag's bytes and no longer fits.
             StoreLe32(p.bytes + 111, PARAM_MAGIC);
             StoreLe32(p.bytes, S(p, 72));
             return p;
         },
         2},
        {"tag at 64 and sum of 64, also tagged at 170 with a wrong sum",
         [] {
             ParamPage p = MakeParamPage(4);
             StoreLe32(p.bytes + 170, PARAM_MAGIC);
             return p;
         },
         4},
        {"erased page",
         [] {
             ParamPage p;
             // The stored checksum reads 0xFFFFFFFF, far above any sum of the page: even 170 bytes
             // of 0xFF give only 43350.
             std::memset(p.bytes, 0xFF, sizeof(p.bytes));
             return p;
         },
         -1},
        {"layout 5 with one byte changed",
         [] {
             ParamPage p = MakeParamPage(5);
             p.bytes[40] ^= 1;
             return p;
         },
         -1},
    };
    for (const auto& c : cases) {
        ParamPage page = c.make();
        EXPECT_EQ(ParamPage_detectLayout(&page), c.layout) << c.what;
    }
    EXPECT_EQ(ParamPage_detectLayout(nullptr), -1);
}

TEST(ParamPageLayout, SealingStoresOnlyTheChecksum) {
    ParamPage page = MakeParamPage(5);
    ParamPage before = page;
    page.bytes[30] = 0;
    page.bytes[200] = 0x77; // range table: outside the sum
    ASSERT_EQ(ParamPage_seal(&page, 5), 1);
    EXPECT_EQ(LoadLe32(page.bytes), S(page, 111));
    // 26 bytes from offset 4 end at byte 29, just before the one changed above.
    EXPECT_EQ(std::memcmp(page.bytes + 4, before.bytes + 4, 26), 0);
    EXPECT_EQ(LoadLe32(page.bytes + 111), PARAM_MAGIC);
    ParamPage unchanged = page;
    // An unknown layout is refused before anything is written.
    EXPECT_EQ(ParamPage_seal(&page, 6), 0);
    EXPECT_EQ(std::memcmp(page.bytes, unchanged.bytes, sizeof(page.bytes)), 0);
    EXPECT_EQ(ParamPage_seal(nullptr, 1), 0);
}

TEST(ParamPageLayout, TimeZoneOfLayoutFiveIsASignedFiveBitField) {
    const struct {
        uint8_t stored;
        int32_t layout;
        int32_t hours;
    } decode[] = {{0xA8, 5, 8},   {0xB4, 5, -12}, {0x0D, 5, 13}, {0xFF, 5, -1},
                  {0x10, 5, -16}, {0xF4, 4, -12}, {0x14, 3, 20}, {0x80, 1, -128}};
    // Layout 5 reads bits 0 to 4: 0xB4 holds 10100, which is 20 - 32 = -12. The other layouts take
    // the whole byte as signed, so 0xF4 is -12 and 0x14 is 20.
    for (const auto& c : decode) {
        EXPECT_EQ(ParamPage_decodeTimeZone(c.stored, c.layout), c.hours) << int(c.stored);
    }
    // -12 is 10100 in bits 0..4; bits 5..7 stay.
    EXPECT_EQ(ParamPage_encodeTimeZone(0xA8, 5, -12), 0xB4);
    EXPECT_EQ(ParamPage_encodeTimeZone(0x00, 5, -12), 0x14);
    EXPECT_EQ(ParamPage_encodeTimeZone(0xE0, 5, 13), 0xED);
    EXPECT_EQ(ParamPage_encodeTimeZone(0xA8, 4, -12), 0xF4);
}

} // namespace
