// The popup menu class: its life and the rule that picks its drawing style.
#include <gtest/gtest.h>

#include <ostream>

#include <memory>

#include "controls/bc_menu.h"
#include "tests/controls/gui_env.h"

namespace {

// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the object; kApp must not be deleted.
const auto* kApp = ::testing::AddGlobalTestEnvironment(new ControlsQtEnvironment);

// One row of inputs for DrawingStyle, in the order of its parameters, with the style they must
// give.
struct StyleCase {
    bool paletteDevice;
    int styleSetting;
    int osCode;
    bool classicTheme;
    BCMenuStyle expected;
};

// GoogleTest finds this overload through the namespace of StyleCase, so the two must stay
// together; without it a failing row would be shown as raw bytes.
void PrintTo(const StyleCase& c, std::ostream* os) {
    *os << "palette " << c.paletteDevice << " setting " << c.styleSetting << " os " << c.osCode
        << " classic " << c.classicTheme;
}

class BCMenuStyleTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(BCMenuStyleTest, RuleOfTheInputs) {
    const StyleCase& c = GetParam();
    EXPECT_EQ(BCMenu::DrawingStyle(c.paletteDevice, c.styleSetting, c.osCode, c.classicTheme),
              c.expected);
}

constexpr auto kClassic = BCMenuStyle::Classic;
constexpr auto kFlat = BCMenuStyle::Flat;

// A setting of 2 acts like 0 in these rows: flat with code 7, classic with code 5.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BCMenuStyleTest,
    ::testing::Values(
        // A palette device is always classic.
        StyleCase{true, 0, 7, false, kClassic}, StyleCase{true, 1, 7, false, kClassic},
        // Forced flat wins over everything but a palette device.
        StyleCase{false, 1, 1, true, kFlat}, StyleCase{false, 1, 7, false, kFlat},
        // Default setting: flat only with code 7 and no classic theme.
        StyleCase{false, 0, 7, false, kFlat}, StyleCase{false, 0, 7, true, kClassic},
        StyleCase{false, 0, 6, false, kClassic}, StyleCase{false, 0, 1, false, kClassic},
        StyleCase{false, 2, 7, false, kFlat}, StyleCase{false, 2, 5, false, kClassic}));

struct OsCase {
    bool nineX;
    int major;
    int minor;
    int code;
};

void PrintTo(const OsCase& c, std::ostream* os) {
    *os << (c.nineX ? "9x " : "nt ") << c.major << "." << c.minor;
}

class BCMenuOsCodeTest : public ::testing::TestWithParam<OsCase> {};

TEST_P(BCMenuOsCodeTest, CodeOfTheVersion) {
    const OsCase& c = GetParam();
    EXPECT_EQ(BCMenu::OsCodeFor(c.nineX, c.major, c.minor), c.code);
}

INSTANTIATE_TEST_SUITE_P(Versions, BCMenuOsCodeTest,
                         ::testing::Values(OsCase{true, 3, 95, 0}, OsCase{true, 4, 10, 3},
                                           OsCase{true, 4, 90, 4}, OsCase{true, 4, 0, 2},
                                           OsCase{false, 4, 0, 5}, OsCase{false, 5, 0, 6},
                                           OsCase{false, 5, 1, 7}, OsCase{false, 5, 2, 1},
                                           OsCase{false, 6, 1, 1}, OsCase{false, 0, 0, 1}));

// A directory in front and the letter case make no difference, but "Classic.theme" without
// "Windows " is refused, as is an empty name.
TEST(BCMenuTest, ClassicThemeIsKnownByItsFileName) {
    EXPECT_TRUE(
        BCMenu::IsClassicThemeName("C:\\WINDOWS\\Resources\\Themes\\Windows Classic.theme"));
    EXPECT_TRUE(BCMenu::IsClassicThemeName("windows classic.THEME"));
    EXPECT_FALSE(BCMenu::IsClassicThemeName("C:\\WINDOWS\\Resources\\Themes\\Luna.theme"));
    EXPECT_FALSE(BCMenu::IsClassicThemeName("Classic.theme"));
    EXPECT_FALSE(BCMenu::IsClassicThemeName(""));
}

// These values match the row {false, 0, 1, false} of the style table, which gives Classic.
TEST(BCMenuTest, ThisPlatformsInputs) {
    EXPECT_EQ(BCMenu::CurrentOsCode(), 1);
    EXPECT_EQ(BCMenu::StyleSetting(), 0);
    EXPECT_FALSE(BCMenu::IsClassicTheme());
    EXPECT_EQ(BCMenu::CurrentDrawingStyle(), BCMenuStyle::Classic);
}

TEST(BCMenuTest, NewMenuIsEmptyAndNotLoaded) {
    auto menu = std::make_unique<BCMenu>();
    EXPECT_EQ(menu->ItemCount(), 0);
    EXPECT_EQ(menu->ImageWidth(), 16);
    EXPECT_EQ(menu->ImageHeight(), 15);
    EXPECT_TRUE(menu->isEmpty());
    // A live menu object does not count as loaded just because it exists, and null is a valid
    // question with the answer no.
    EXPECT_FALSE(BCMenu::IsLoadedMenu(menu.get()));
    EXPECT_FALSE(BCMenu::IsLoadedMenu(nullptr));
    menu.reset(); // destruction of a menu that was never loaded
    SUCCEED();
}

} // namespace
