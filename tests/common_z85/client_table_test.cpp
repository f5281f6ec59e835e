/*
 * Pins down how a client name is looked up in a fixed table and when a device carrying that name
 * is accepted. The first tests check the table itself, then the prefix lookup, then the accept
 * rule on pages built in memory. The last test installs the same rule as a device context's check
 * and drives it through a simulated device, so one context goes from refusal to acceptance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common_z85/client_table.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "tests/common_z85/flash_records.h"
#include "tests/common_z85/sim_fixture.h"

namespace {

const char kBrand[] = "Corvella/Tinhound";

std::string Entry(int32_t index) { return CLIENT_TABLE[index]; }

ClientPage Page(const std::string& start) {
    ClientPage page;
    // The text gets no terminator: the bytes after it stay 0xFF, so the rule has to find the
    // name's end from those. The text must fit in the page, as the copy is not bounded.
    std::memset(page.bytes, 0xFF, sizeof(page.bytes));
    std::memcpy(page.bytes, start.data(), start.size());
    return page;
}

TEST(ClientTable, TheNamedEntriesAreAsTheRestOfTheSystemExpects) {
    EXPECT_EQ(Entry(CLIENT_ID_NONE), std::string(21, ' '));
    EXPECT_EQ(Entry(CLIENT_ID_BRAND), kBrand);
    EXPECT_EQ(Entry(CLIENT_ID_PELMAROX), "Pelmarox Electronics");
    EXPECT_EQ(Entry(CLIENT_ID_VANDREQUIL), "Vandrequil");
    EXPECT_EQ(std::strlen(CLIENT_TABLE[CLIENT_ID_ACCEPTED_A]), 28u);
    EXPECT_EQ(std::strlen(CLIENT_TABLE[CLIENT_ID_ACCEPTED_B]), 6u);
}

TEST(ClientTable, EveryEntryFitsAndNoneIsAPrefixOfAnother) {
    for (int32_t i = 0; i < CLIENT_TABLE_COUNT; ++i) {
        size_t length = strnlen(CLIENT_TABLE[i], CLIENT_NAME_SIZE);
        EXPECT_GT(length, 0u) << i;
        EXPECT_LT(length, static_cast<size_t>(CLIENT_NAME_SIZE)) << i;
        EXPECT_EQ(Entry(i).find("Zqarin"), std::string::npos) << i;
        for (int32_t j = 0; j < CLIENT_TABLE_COUNT; ++j) {
            if (i != j) {
                // With position 0, rfind can match only at the start, so 0 means a prefix or a
                // duplicate. Both orders of a pair are tried, and a pass means at most one entry
                // can match a name, whatever the table's order.
                EXPECT_NE(Entry(j).rfind(Entry(i), 0), 0u) << i << " is a prefix of " << j;
            }
        }
    }
}

// The entry must be whole within the name: 21 spaces and an "x" match the blank entry, 20 spaces
// do not. Case counts too.
TEST(ClientTable, FindClientTakesTheEntryThatPrefixesTheName) {
    const struct {
        std::string name;
        int32_t index;
    } cases[] = {
        {"", -1},
        {kBrand, CLIENT_ID_BRAND},
        {std::string(kBrand) + " Pro 2", CLIENT_ID_BRAND},
        {"Corvella", -1},
        {"corvella/tinhound", -1},
        {"Vandrequil", CLIENT_ID_VANDREQUIL},
        {"Pelmarox Electronics Ltd", CLIENT_ID_PELMAROX},
        {std::string(21, ' ') + "x", CLIENT_ID_NONE},
        {std::string(20, ' '), -1},
        {Entry(CLIENT_ID_ACCEPTED_A), CLIENT_ID_ACCEPTED_A},
        {Entry(CLIENT_ID_ACCEPTED_B) + "\xB9\xAB", CLIENT_ID_ACCEPTED_B},
        {"Zqarin Navi", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KV_Machine_findClient(c.name.c_str()), c.index) << c.name;
    }
    EXPECT_EQ(KV_Machine_findClient(nullptr), -1);
}

TEST(ClientTable, TheAcceptRuleTakesTheBrandTheTwoFurtherClientsAndUnknownOnes) {
    const struct {
        std::string page;
        int accept;
    } cases[] = {
        {"Some Unknown Maker", 1},
        {"", 1},
        {kBrand, 1},
        {std::string(kBrand) + " 2024", 1},
        {Entry(CLIENT_ID_ACCEPTED_A), 1},
        {Entry(CLIENT_ID_ACCEPTED_B), 1},
        {std::string(21, ' '), 0},
        {"Pelmarox Electronics", 0},
        {"Vandrequil", 0},
        {Entry(2), 0},
        {Entry(66), 0},
    };
    for (const auto& c : cases) {
        ClientPage page = Page(c.page);
        EXPECT_EQ(KV_Machine_acceptClient(&page, kBrand), c.accept) << c.page;
    }
    ClientPage brand = Page(kBrand);
    // Without a label to compare with, even the brand's own page is refused.
    EXPECT_EQ(KV_Machine_acceptClient(&brand, nullptr), 0);
    EXPECT_EQ(KV_Machine_acceptClient(&brand, ""), 0);
    EXPECT_EQ(KV_Machine_acceptClient(nullptr, kBrand), 0);
}

// The rule as the client check of a device context, with the brand label as
// its user value.
int AcceptForBrand(void* user, const ClientPage* page) {
    return KV_Machine_acceptClient(page, static_cast<const char*>(user));
}

class ClientCheck : public SimFixture {};

TEST_F(ClientCheck, ARefusedClientGetsTheRefuseCommandAndKeepsItsLink) {
    PutFlash(sim_, CLIENT_PAGE_ADDR_16, {'V', 'a', 'n', 'd', 'r', 'e', 'q', 'u', 'i', 'l', 0});
    context_->clientCheck = AcceptForBrand;
    // The cast only fits the untyped user field; AcceptForBrand reads the label back as const.
    context_->clientCheckUser = const_cast<char*>(kBrand);
    ClearTraffic();
    EXPECT_EQ(KV_Machine_connect(context_, devicePath().c_str()), 0);
    // Refusal leaves the link open, which lets readInfo below run without a second connect.
    EXPECT_NE(context_->channel->link, nullptr);
    std::vector<CommandBlock> sent = Commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().code, CMD_REFUSE);
    char name[CLIENT_TEXT_SIZE];
    KV_Machine_clientName(context_, name);
    EXPECT_STREQ(name, "Vandrequil");

    // These 18 bytes cover the 11 written before, so nothing of the old name remains.
    PutFlash(
        sim_, CLIENT_PAGE_ADDR_16,
        {'C', 'o', 'r', 'v', 'e', 'l', 'l', 'a', '/', 'T', 'i', 'n', 'h', 'o', 'u', 'n', 'd', 0});
    ClearTraffic();
    EXPECT_EQ(KV_Machine_readInfo(context_), 1);
    for (const CommandBlock& b : Commands()) {
        EXPECT_NE(b.code, CMD_REFUSE);
    }
}

} // namespace
