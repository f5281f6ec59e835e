// The brand checks of packages and device clients.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common_z85/client_table.h"
#include "session/brand_check.h"

namespace {

// The brand has 17 characters. More text or a NUL may follow it, but a changed letter, other case
// or a missing last letter is refused.
TEST(BrandCheck, PackageLabelBeginsWithTheBrand) {
    struct Case {
        // A std::string, so that the 22-byte case keeps its NUL and the "rest" behind it.
        std::string label;
        bool accepted;
    };
    const Case cases[] = {
        {"Corvella/Tinhound", true},
        {"Corvella/Tinhound 2024", true},
        {std::string("Corvella/Tinhound\0rest", 22), true},
        {"Corvella/Tinhounx", false},
        {"CORVELLA/TINHOUND", false},
        {"Corvella/Tinhoun", false},
        {"", false},
    };
    for (const Case& c : cases) {
        UpdatePackage package;
        std::memset(&package, 0, sizeof package);
        // Copies no terminator; the zeroed package supplies it.
        std::memcpy(package.label, c.label.data(), c.label.size());
        EXPECT_EQ(IsPackageForBrand(&package), c.accepted) << c.label;
    }
    EXPECT_FALSE(IsPackageForBrand(nullptr));
}

ClientPage Page(const char* text) {
    ClientPage page;
    // Fills the page with non-zero bytes, so the text ends only at its own copied NUL.
    std::memset(page.bytes, 0xFF, sizeof page.bytes);
    std::memcpy(page.bytes, text, std::strlen(text) + 1);
    return page;
}

TEST(BrandCheck, DeviceClients) {
    EXPECT_EQ(AcceptDeviceClient(nullptr, nullptr), 0);
    ClientPage unknown = Page("A Client Nobody Knows");
    EXPECT_EQ(AcceptDeviceClient(nullptr, &unknown), 1);
    // A text outside the table is accepted, while a table entry is accepted only under the three
    // ids below.
    for (int32_t id = 0; id < CLIENT_TABLE_COUNT; ++id) {
        ClientPage page = Page(CLIENT_TABLE[id]);
        const bool accepted =
            id == CLIENT_ID_BRAND || id == CLIENT_ID_ACCEPTED_A || id == CLIENT_ID_ACCEPTED_B;
        EXPECT_EQ(AcceptDeviceClient(nullptr, &page), accepted ? 1 : 0) << id;
    }
}

} // namespace
