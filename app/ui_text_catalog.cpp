// Every source text the window and its dialogs show, in UTF-8 as its
// translations know it (app/ui_texts.h). The session keeps most of them in
// GBK (session/update_texts.h, session/main_dialog_texts.h); each entry here
// is the UTF-8 form of one of those, byte for byte, which the translation
// tests check. lupdate reads this file (the translator's notes say where a
// text is shown); the texts that only the window has (accessible names and
// descriptions) are tr() calls beside the controls they describe.
//
// Texts that the session puts together from several of these keep their
// blanks in the pieces: a translation keeps a piece's leading and trailing
// blanks too.
#include <QtGlobal>

#include <cstdint>

#include "app/ui_texts.h"

namespace {

const char* const kSourceTexts[] = {
    // ---- The main window ----------------------------------------------------
    //: Caption of the main window (the device state follows it), and of
    //: questions and success messages
    QT_TRANSLATE_NOOP("Morvane", "数据更新服务"),
    //: Caption, after the window's name: a storage drive is asked to come up as the device
    QT_TRANSLATE_NOOP("Morvane", "    正在连接..."),
    //: Caption, after the window's name; "   当前版本：" and the data date follow
    QT_TRANSLATE_NOOP("Morvane", "   连接成功！"),
    //: Caption: the device's data version (a date, 20240315) follows
    QT_TRANSLATE_NOOP("Morvane", "   当前版本："),
    //: Caption after the window's name, and a message box: no device
    QT_TRANSLATE_NOOP("Morvane", "   未连接硬件！"),
    //: Caption after the window's name: the device is there but may not be
    //: opened; the name of the udev rule file follows
    QT_TRANSLATE_NOOP("Morvane", "   无权访问硬件！请安装"),
    //: Group box around the status line and the open button
    QT_TRANSLATE_NOOP("Morvane", "更新文件"),
    //: Group box around the progress bar; also the progress bar's name
    QT_TRANSLATE_NOOP("Morvane", "更新进度"),
    //: Button: choose a package file
    QT_TRANSLATE_NOOP("Morvane", "打开"),
    //: Button: end the program
    QT_TRANSLATE_NOOP("Morvane", "关闭"),
    //: Button: the device's settings; also the first word of the settings dialog's caption
    QT_TRANSLATE_NOOP("Morvane", "配置"),
    //: Button: write the package into the device
    QT_TRANSLATE_NOOP("Morvane", "更新"),
    //: Window menu item between the brand "Corvella" and the tool's version 425
    QT_TRANSLATE_NOOP("Morvane", "版本"),

    // ---- Status line ---------------------------------------------------------
    QT_TRANSLATE_NOOP("Morvane", "正在获取网络版本，请稍候..."),
    //: The version number on the server follows
    QT_TRANSLATE_NOOP("Morvane", "网络版本号："),
    QT_TRANSLATE_NOOP("Morvane", "获取版本失败！请使用本地文件更新！"),

    // ---- Update messages -----------------------------------------------------
    QT_TRANSLATE_NOOP("Morvane", "当前版本已经是最新，是否升级？"),
    QT_TRANSLATE_NOOP("Morvane", "请选择正确的更新文件！"),
    QT_TRANSLATE_NOOP("Morvane", "没有找到升级文件！"),
    //: A failed update; two blanks and a result code may follow
    QT_TRANSLATE_NOOP("Morvane", "更新失败！"),
    QT_TRANSLATE_NOOP("Morvane", "数据已超过长度！"),
    QT_TRANSLATE_NOOP("Morvane", "程序使用不压缩声音，但数据中没有找到！"),
    QT_TRANSLATE_NOOP("Morvane", "更新成功！"),
    QT_TRANSLATE_NOOP("Morvane", "设备忙，请稍后再试！"),
    //: Progress bar and message box
    QT_TRANSLATE_NOOP("Morvane", "下载出错，请使用本地文件更新！"),

    // ---- Progress bar --------------------------------------------------------
    QT_TRANSLATE_NOOP("Morvane", "正在更新"),
    QT_TRANSLATE_NOOP("Morvane", "正在解压数据..."),
    //: Flash progress: "已更新 37.50%   时间 3 秒" (written 37.50 %, time 3 seconds)
    QT_TRANSLATE_NOOP("Morvane", "已更新"),
    //: Flash progress of the server area dump: "Load 已更新 100.00%   时间 0 秒"
    QT_TRANSLATE_NOOP("Morvane", "Load 已更新"),
    //: Flash progress: the seconds since the start follow
    QT_TRANSLATE_NOOP("Morvane", "时间"),
    //: Seconds, after a number (flash and download progress)
    QT_TRANSLATE_NOOP("Morvane", "秒"),
    //: Download progress: "下载进度50.00% 速度128.00Kb/s  剩余时间8秒"; the
    //: percentage (or the kilobytes received) follows at once
    QT_TRANSLATE_NOOP("Morvane", "下载进度"),
    //: Download progress: the speed follows at once
    QT_TRANSLATE_NOOP("Morvane", "速度"),
    //: Download progress: the time left follows at once, as 1小时5分钟8秒
    QT_TRANSLATE_NOOP("Morvane", "剩余时间"),
    //: Hours, after a number; minutes or seconds follow
    QT_TRANSLATE_NOOP("Morvane", "小时"),
    //: Minutes, after a number; seconds follow
    QT_TRANSLATE_NOOP("Morvane", "分钟"),
    //: Server area dump: status on the progress bar
    QT_TRANSLATE_NOOP("Morvane", "out memory！"),
    QT_TRANSLATE_NOOP("Morvane", "read fail！"),
    QT_TRANSLATE_NOOP("Morvane", "open file fail！"),

    // ---- Province dialog -----------------------------------------------------
    //: Caption of the province dialog and of its messages
    QT_TRANSLATE_NOOP("Morvane", "省份选择"),
    QT_TRANSLATE_NOOP("Morvane", "选择的省份数据已超过设备可保存大小。"),
    QT_TRANSLATE_NOOP("Morvane", "至少需选择一个省数据！"),
    //: The red line at the top of the province dialog: the room on the device
    //: and the ticked total, in kilobytes. Keep both %d in this order; the
    //: line is about 590 pixels wide
    QT_TRANSLATE_NOOP(
        "Morvane", "分省数据包，最多可储存（%dK)数据，超过无法升级，请在地图上勾选。已勾选(%dK)。"),
    //: A province check box: the size of the province's data in kilobytes,
    //: right after the province's name
    QT_TRANSLATE_NOOP("Morvane", "%dK"),
    //: Button of the province dialog: untick every province
    QT_TRANSLATE_NOOP("Morvane", "清空"),
    //: Button of the province, settings and about dialogs
    QT_TRANSLATE_NOOP("Morvane", "确定"),
    // The provinces, in the order of the province table.
    QT_TRANSLATE_NOOP("Morvane", "北京"),
    QT_TRANSLATE_NOOP("Morvane", "上海"),
    QT_TRANSLATE_NOOP("Morvane", "天津"),
    QT_TRANSLATE_NOOP("Morvane", "重庆"),
    QT_TRANSLATE_NOOP("Morvane", "黑龙江"),
    QT_TRANSLATE_NOOP("Morvane", "吉林"),
    QT_TRANSLATE_NOOP("Morvane", "辽宁"),
    QT_TRANSLATE_NOOP("Morvane", "内蒙古"),
    QT_TRANSLATE_NOOP("Morvane", "河北"),
    QT_TRANSLATE_NOOP("Morvane", "山西"),
    QT_TRANSLATE_NOOP("Morvane", "陕西"),
    QT_TRANSLATE_NOOP("Morvane", "山东"),
    QT_TRANSLATE_NOOP("Morvane", "新疆"),
    QT_TRANSLATE_NOOP("Morvane", "西藏"),
    QT_TRANSLATE_NOOP("Morvane", "青海"),
    QT_TRANSLATE_NOOP("Morvane", "甘肃"),
    QT_TRANSLATE_NOOP("Morvane", "宁夏"),
    QT_TRANSLATE_NOOP("Morvane", "河南"),
    QT_TRANSLATE_NOOP("Morvane", "江苏"),
    QT_TRANSLATE_NOOP("Morvane", "湖北"),
    QT_TRANSLATE_NOOP("Morvane", "浙江"),
    QT_TRANSLATE_NOOP("Morvane", "安徽"),
    QT_TRANSLATE_NOOP("Morvane", "福建"),
    QT_TRANSLATE_NOOP("Morvane", "江西"),
    QT_TRANSLATE_NOOP("Morvane", "湖南"),
    QT_TRANSLATE_NOOP("Morvane", "贵州"),
    QT_TRANSLATE_NOOP("Morvane", "四川"),
    QT_TRANSLATE_NOOP("Morvane", "广东"),
    QT_TRANSLATE_NOOP("Morvane", "云南"),
    QT_TRANSLATE_NOOP("Morvane", "广西"),
    QT_TRANSLATE_NOOP("Morvane", "海南"),
    QT_TRANSLATE_NOOP("Morvane", "香港"),
    QT_TRANSLATE_NOOP("Morvane", "澳门"),
    QT_TRANSLATE_NOOP("Morvane", "台湾"),

    // ---- Settings dialog and command -----------------------------------------
    //: Button of the settings dialog
    QT_TRANSLATE_NOOP("Morvane", "取消"),
    QT_TRANSLATE_NOOP("Morvane", "是否显示频点"),
    QT_TRANSLATE_NOOP("Morvane", "速度单位英里每小时"),
    //: Label of the time zone box (-12 to 13)
    QT_TRANSLATE_NOOP("Morvane", "时区"),
    QT_TRANSLATE_NOOP("Morvane", "白天亮度开始时间(3~10)"),
    QT_TRANSLATE_NOOP("Morvane", "白天亮度结束时间(15~23)"),
    //: Settings dialog caption: "配置", blanks, the board, "    Boot:" and the
    //: boot version come first; the program version follows
    QT_TRANSLATE_NOOP("Morvane", "     程序版本："),
    //: A radar band check box: after the band's name (X, KU, K1, 雷射) and
    //: before its range in GHz, "(10.480~10.720)"
    QT_TRANSLATE_NOOP("Morvane", "频段"),
    //: The laser "band" of a radar detector, before "频段"
    QT_TRANSLATE_NOOP("Morvane", "雷射"),
    QT_TRANSLATE_NOOP("Morvane", "配置成功！"),
    QT_TRANSLATE_NOOP("Morvane", "配置失败！"),
    QT_TRANSLATE_NOOP("Morvane", "请输入一个整数。"),
    //: An hour or time zone outside its range; keep both %d in this order
    QT_TRANSLATE_NOOP("Morvane", "请输入一个介于%d和%d之间的整数。"),
    QT_TRANSLATE_NOOP("Morvane", "设备参数有误，无法配置！"),
    //: The device has never set up its settings; " P[", its board name and "]" follow
    QT_TRANSLATE_NOOP("Morvane", "请启动一次机器以初始化参数！"),
    QT_TRANSLATE_NOOP("Morvane", "需要更新的更新工具，请重新下载！！"),
    QT_TRANSLATE_NOOP("Morvane",
                      "未正确连接一次雷达，将使用默认值，雷达配置有可能出错！确认配置？"),

    // ---- About box ------------------------------------------------------------
    QT_TRANSLATE_NOOP("Morvane", "关于 Morvane"),
    QT_TRANSLATE_NOOP("Morvane", "Morvane，2.0 版"),
    QT_TRANSLATE_NOOP("Morvane", "版权所有 (C) 2024 Morvane 开发者"),
};

} // namespace

int32_t UiSourceTextCount() {
    return static_cast<int32_t>(sizeof kSourceTexts / sizeof kSourceTexts[0]);
}

const char* UiSourceText(int32_t index) {
    return index >= 0 && index < UiSourceTextCount() ? kSourceTexts[index] : nullptr;
}
