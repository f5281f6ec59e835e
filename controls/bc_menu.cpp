/*
 * Keeps a mutex-guarded list of menu addresses and picks a drawing style from plain inputs. A
 * dying menu takes its own address and those of its surviving submenus out of the list, so a later
 * lookup cannot match a stale pointer. The style, version and theme-name rules touch no shared
 * state.
 */
#include "controls/bc_menu.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// The menus loaded into BCMenu objects, process-wide.
std::mutex g_loadedMenusLock;
std::vector<const QMenu*> g_loadedMenus;

void ForgetLoadedMenu(const QMenu* menu) {
    std::lock_guard<std::mutex> lock(g_loadedMenusLock);
    g_loadedMenus.erase(std::remove(g_loadedMenus.begin(), g_loadedMenus.end(), menu),
                        g_loadedMenus.end());
}

} // namespace

BCMenu::BCMenu(QWidget* parent) : QMenu(parent) {}

BCMenu::~BCMenu() {
    ForgetLoadedMenu(this);
    for (const QPointer<QMenu>& sub : m_subMenus) {
        if (sub.isNull()) {
            continue;
        }
        // The lock is released again before the delete below, whose destructor takes the same
        // non-recursive mutex. Forgetting a menu twice is harmless, and a plain QMenu is forgotten
        // but not deleted.
        ForgetLoadedMenu(sub.data());
        if (qobject_cast<BCMenu*>(sub.data()) != nullptr) {
            delete sub.data();
        }
    }
    m_subMenus.clear();
    m_menuItems.clear();
    m_checkMaps.reset();
}

bool BCMenu::IsLoadedMenu(const QMenu* menu) {
    if (menu == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_loadedMenusLock);
    return std::find(g_loadedMenus.begin(), g_loadedMenus.end(), menu) != g_loadedMenus.end();
}

BCMenuStyle BCMenu::DrawingStyle(bool paletteDevice, int styleSetting, int osCode,
                                 bool classicTheme) {
    if (paletteDevice) {
        return BCMenuStyle::Classic;
    }
    // With setting 0, code 7 gives flat unless the classic theme is active; code 6 gives classic.
    if (styleSetting != kStyleForcedFlat && (osCode != 7 || classicTheme)) {
        return BCMenuStyle::Classic;
    }
    return BCMenuStyle::Flat;
}

int BCMenu::OsCodeFor(bool nineXFamily, int major, int minor) {
    if (nineXFamily) {
        if (major < 4) {
            return 0;
        }
        if (major == 4 && minor == 10) {
            return 3;
        }
        if (major == 4 && minor == 90) {
            return 4;
        }
        return 2;
    }
    if (major == 4) {
        return 5;
    }
    if (major == 5 && minor == 0) {
        return 6;
    }
    if (major == 5 && minor == 1) {
        return 7;
    }
    return 1;
}

bool BCMenu::IsClassicThemeName(std::string_view themeFile) {
    static constexpr std::string_view kClassic = "Windows Classic.theme";
    // A shorter name would wrap the unsigned offset below, and substr would throw.
    if (themeFile.size() < kClassic.size()) {
        return false;
    }
    const std::string_view tail = themeFile.substr(themeFile.size() - kClassic.size());
    return std::equal(tail.begin(), tail.end(), kClassic.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}
