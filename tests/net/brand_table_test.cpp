/*
 * Checks how a brand label becomes the URL of its version file, with the host taken from an
 * environment variable or, failing that, from the build. The EnvOverride objects set those
 * variables for a scope, so they must be alive while the lookup runs.
 */
#include "net/brand_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/env_override.h"

namespace {

TEST(BrandTable, EachBrandHasItsVersionFile) {
    EnvOverride host("KV_VERSION_HOST", "v1.test:8080");
    EnvOverride host2("KV_VERSION_HOST2", "v2.test");
    struct Case {
        std::string label;
        std::string url;
    };
    // A label must cover the whole row label: 21 spaces match the blank row but 20 do not, and
    // "Corvella" is too short for "Corvella/Tinhound".
    const std::vector<Case> cases = {
        {std::string(21, ' '), "http://v1.test:8080/UserFiles/File/testNet.txt"},
        {"Corvella/Tinhound", "http://v1.test:8080/UserFiles/File/corvella.txt"},
        // Compared over the row label's length: what follows it does not count.
        {"Corvella/Tinhound Pro", "http://v1.test:8080/UserFiles/File/corvella.txt"},
        {"Pelmarox Electronics", "http://v1.test:8080/UserFiles/File/pelmarox.txt"},
        {"Vandrequil", "http://v1.test:8080/UserFiles/File/vandrequil.txt"},
        {"Zqarin Navi", "http://v2.test/zq.txt"},
        {"Corvella", ""},
        {std::string(20, ' '), ""},
        {"Unknown Brand", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrandVersionFileUrl(c.label.c_str()), c.url) << '"' << c.label << '"';
    }
    EXPECT_EQ(BrandVersionFileUrl(nullptr), "");
}

TEST(BrandTable, ThisBuildIsCorvella) {
    EXPECT_STREQ(BRAND_LABEL, "Corvella/Tinhound");
    const BrandVersionFile* row = FindBrandVersionFile(BRAND_LABEL);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->fileName, "corvella.txt");
}

TEST(BrandTable, HostsComeFromTheEnvironmentOrTheBuild) {
    {
        // An empty variable counts as unset, so the build's hosts apply.
        EnvOverride host("KV_VERSION_HOST", "");
        EnvOverride host2("KV_VERSION_HOST2", "");
        EXPECT_EQ(VersionServerHost(0), KV_TEST_VERSION_HOST);
        EXPECT_EQ(VersionServerHost(1), KV_TEST_VERSION_HOST2);
    }
    EnvOverride host("KV_VERSION_HOST", "127.0.0.1:1234");
    EXPECT_EQ(VersionServerHost(0), "127.0.0.1:1234");
}

} // namespace
