// The main window's own texts in GBK, as the device and package texts are
// (the UTF-8 form in the comment); the window converts them for display
// (core/text_codec.h). The update's texts are in app/update_texts.h.
#pragma once

// Caption pieces, after "数据更新服务" (UPDATE_CAPTION).
// "    正在连接..." (four blanks first)
inline constexpr char MAIN_CAPTION_CONNECTING[] = "    \xd5\xfd\xd4\xda\xc1\xac\xbd\xd3...";
// "   连接成功！" (three blanks first)
inline constexpr char MAIN_CAPTION_CONNECTED[] = "   \xc1\xac\xbd\xd3\xb3\xc9\xb9\xa6\xa3\xa1";
// "   当前版本：" (three blanks first), followed by the data version
inline constexpr char MAIN_CAPTION_VERSION[] = "   \xb5\xb1\xc7\xb0\xb0\xe6\xb1\xbe\xa3\xba";
// The no-device piece is UPDATE_TEXT_NOT_CONNECTED, "   未连接硬件！".

// Group boxes. "更新文件", "更新进度"
inline constexpr char MAIN_GROUP_FILE[] = "\xb8\xfc\xd0\xc2\xce\xc4\xbc\xfe";
inline constexpr char MAIN_GROUP_PROGRESS[] = "\xb8\xfc\xd0\xc2\xbd\xf8\xb6\xc8";

// Button captions. "打开", "关闭", "配置", "更新"
inline constexpr char MAIN_BUTTON_OPEN[] = "\xb4\xf2\xbf\xaa";
inline constexpr char MAIN_BUTTON_CLOSE[] = "\xb9\xd8\xb1\xd5";
inline constexpr char MAIN_BUTTON_CONFIG[] = "\xc5\xe4\xd6\xc3";
inline constexpr char MAIN_BUTTON_UPDATE[] = "\xb8\xfc\xd0\xc2";

// The version item of the window menu: "Corvella" + "版本" + the tool's version.
inline constexpr char MAIN_MENU_BRAND[] = "Corvella";
inline constexpr char MAIN_MENU_VERSION[] = "\xb0\xe6\xb1\xbe";

// The device context could not be made (caption "数据更新服务").
inline constexpr char MAIN_TEXT_CONTEXT_ERROR[] = "Error";

// The file dialogs' filters, one "name|pattern" pair each, and their default
// extension.
inline constexpr char MAIN_FILTER_PACKAGE[] = "Update File(*.dkv)|*.dkv|All File(*.*)|*.*||";
inline constexpr char MAIN_FILTER_REPORT[] = "txt File(*.txt)|*.txt|All File(*.*)|*.*||";
inline constexpr char MAIN_FILTER_DUMP[] = "bin File(*.bin)|*.bin|All File(*.*)|*.*||";
inline constexpr char MAIN_DEFAULT_EXTENSION[] = "file";

// The service commands.
inline constexpr char SERVICE_TEXT_WRITE_OK[] = "Write Ok!";
inline constexpr char SERVICE_TEXT_WRITE_ERROR[] = "Write Error!";
inline constexpr char SERVICE_CAPTION_TIPS[] = "Tips";
// Status text of the dump while it reads: "Load "
inline constexpr char SERVICE_STATUS_LOAD[] = "Load ";
// "out memory！", "read fail！", "open file fail！"
inline constexpr char SERVICE_STATUS_OUT_OF_MEMORY[] = "out memory\xa3\xa1";
inline constexpr char SERVICE_STATUS_READ_FAILED[] = "read fail\xa3\xa1";
inline constexpr char SERVICE_STATUS_OPEN_FAILED[] = "open file fail\xa3\xa1";
// A service command while an update runs: "正在更新" (information icon).
// It is UPDATE_TEXT_UPDATING.
