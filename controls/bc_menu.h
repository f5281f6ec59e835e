// BCMenu: the popup menu a button can carry (QMenu). Its items would carry
// their text as wide strings and small images; here no menu is ever loaded
// into one, so what matters is its life: construction, destruction, the
// process-wide list of loaded menus that the buttons consult, and the rule
// that picks the drawing style. Unloaded menus are never in the list, and
// their items (if someone adds actions by hand) are drawn by QMenu itself.
//
// UI thread for the menu objects; IsLoadedMenu() may be called from any thread.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// One item of a loaded menu: its text and menu flags.
struct BCMenuData {
    std::u16string text;
    uint32_t flags = 0; // MF_SEPARATOR (0x800) among them
};

enum class BCMenuStyle { Classic, Flat };

class BCMenu : public QMenu {
    Q_OBJECT
public:
    // The menu flag that marks a separator.
    static constexpr uint32_t kSeparatorFlag = 0x800;
    // The style setting that forces the flat look; the default setting is 0.
    static constexpr int kStyleForcedFlat = 1;

    explicit BCMenu(QWidget* parent = nullptr);
    // Removes this menu and its submenus from the list of loaded menus and
    // destroys the submenus that are BCMenu objects with it.
    ~BCMenu() override;

    // True when menu is one of the loaded BCMenu menus (never, here: nothing
    // loads one). On Windows a button hands the item-measure and menu-key
    // requests of an owner-drawn menu on to this class only then; Qt sends a
    // button no such requests (a QMenu measures and answers its own keys), so
    // no button calls this.
    static bool IsLoadedMenu(const QMenu* menu);

    // The drawing style for one item: classic when the target is a palette
    // device, or when the style setting is not forced flat and either the
    // operating-system code is not 7 or the classic theme is active;
    // otherwise flat. A pure function of its inputs.
    static BCMenuStyle DrawingStyle(bool paletteDevice, int styleSetting, int osCode,
                                    bool classicTheme);

    // The operating-system code of a Windows version: 9x family: major < 4
    // -> 0, 4.10 -> 3, 4.90 -> 4, else 2; other platforms: major 4 -> 5,
    // 5.0 -> 6, 5.1 -> 7, else 1.
    static int OsCodeFor(bool nineXFamily, int major, int minor);
    // Whether a theme file name is the classic theme: it ends with
    // "Windows Classic.theme", without regard to case.
    static bool IsClassicThemeName(std::string_view themeFile);

    // The inputs of this platform: no palette device, style setting 0, the
    // operating-system code of "other platform, other version" (1) and no
    // classic theme (there is no Windows theme to read). With them the rule
    // gives the classic style.
    static int CurrentOsCode() { return OsCodeFor(false, 0, 0); }
    static int StyleSetting() { return 0; }
    static bool IsClassicTheme() { return false; }
    static BCMenuStyle CurrentDrawingStyle() {
        return DrawingStyle(false, StyleSetting(), CurrentOsCode(), IsClassicTheme());
    }

    int ImageWidth() const { return m_iconX; }
    int ImageHeight() const { return m_iconY; }
    int ItemCount() const { return int(m_menuItems.size()); }

private:
    std::vector<std::unique_ptr<BCMenuData>> m_menuItems;
    std::vector<QPointer<QMenu>> m_subMenus;
    int32_t m_iconX = 16; // item image size in pixels
    int32_t m_iconY = 15;
    // Images of checked items; a submenu shares its parent's.
    std::shared_ptr<std::vector<QPixmap>> m_checkMaps;
};
