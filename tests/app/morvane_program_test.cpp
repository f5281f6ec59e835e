// The real morvane program, watched from outside: its information options,
// the single-instance rule between processes, kvtool window against it, and
// the window on an X server of its own (Xvfb) found by its caption, with a
// picture taken from the X server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kMorvane = MORVANE_PATH;
const std::string kKvtool = KVTOOL_PATH;
const std::string kKvsim = KVSIM_PATH;
const std::string kCaption = "数据更新服务";

// The full path of a program on PATH, "" when there is none.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return "";
}

// Width and height from a PNG file's header; {0, 0} when it is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
    std::string bytes = ReadWholeFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return {0, 0};
    }
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return v;
    };
    return {be32(16), be32(20)};
}

// A Python that has the AT-SPI bindings (the Atspi GObject introspection
// data and python3-gi), "" when there is none.
std::string PythonWithAtspi() {
    for (const std::string& python : {std::string("/usr/bin/python3"), FindProgram("python3")}) {
        if (!python.empty() &&
            RunShellCommand(python + " -c \"import gi; gi.require_version('Atspi', '2.0'); "
                                     "from gi.repository import Atspi\"",
                            "/dev/null")
                    .exitCode == 0) {
            return python;
        }
    }
    return "";
}

// True when the UTF-8 text holds Chinese characters or punctuation (CJK
// ideographs, CJK symbols, full-width forms).
bool HasChinese(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // These all take three bytes: 1110xxxx 10xxxxxx 10xxxxxx.
        if ((lead & 0xF0) != 0xE0 || i + 2 >= utf8.size()) {
            continue;
        }
        const uint32_t c = ((lead & 0x0Fu) << 12) |
                           ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                           (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
        if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) ||
            (c >= 0xFF00 && c <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The first line that starts with `prefix` and holds every one of `parts`;
// "" when there is none.
std::string FindLine(const std::vector<std::string>& lines, const std::string& prefix,
                     const std::vector<std::string>& parts = {}) {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        bool all = true;
        for (const std::string& part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        if (all) {
            return line;
        }
    }
    return "";
}

class MorvaneProgram : public ::testing::Test {
protected:
    void SetUp() override {
        run_ = dir_.file("run");
        ASSERT_EQ(mkdir(run_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir_.file("tmp").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir_.file("devices").c_str(), 0700), 0);
        socket_ = run_ + "/KV_APP_ONE_HANDLE.sock";
    }

    // The environment of every program the test starts: its own runtime and
    // temporary folders, the devices of its own folder, and a version server
    // that is not there unless the test starts one.
    std::vector<std::string> Env(const std::string& platform = "offscreen") const {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + run_, "TMPDIR=" + dir_.file("tmp"),
                                        "KV_SIM_DIR=" + dir_.file("devices"),
                                        "KV_VERSION_HOST=" + versionHost_,
                                        "QT_QPA_PLATFORM=" + platform};
        if (!display_.empty()) {
            env.push_back("DISPLAY=" + display_);
        }
        return env;
    }

    std::string ShellEnv(const std::string& platform = "offscreen") const {
        std::string line = "env";
        for (const std::string& e : Env(platform)) {
            line += " '" + e + "'";
        }
        return line + " ";
    }

    // The window in Chinese unless `args` choose its language.
    std::unique_ptr<ChildProcess> StartMorvane(const std::string& platform = "offscreen",
                                               std::vector<std::string> args = {}) {
        if (std::find(args.begin(), args.end(), "--lang") == args.end()) {
            args.insert(args.begin(), {"--lang", "zh"});
        }
        return std::make_unique<ChildProcess>(
            kMorvane, args, Env(platform),
            dir_.file("morvane" + std::to_string(++started_) + ".err"));
    }

    ToolRun Shell(const std::string& command) {
        return RunShellCommand(command, dir_.file("shell.err"));
    }

    ToolRun Kvtool(const std::string& args) { return Shell(ShellEnv() + kKvtool + " " + args); }

    // Starts an X server of its own; it says its display number when it is
    // ready. It does not reset when its last client goes (a screen reader's
    // bus launcher comes and goes while the window connects).
    void StartXvfb() {
        std::string xvfb = FindProgram("Xvfb");
        ASSERT_FALSE(xvfb.empty()) << "Xvfb is missing: scripts/common.sh installs xvfb";
        xvfb_ = std::make_unique<ChildProcess>(
            xvfb,
            std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                                     "tcp", "-noreset"},
            std::vector<std::string>{}, dir_.file("xvfb.err"));
        std::string number = xvfb_->ReadLine(60);
        while (!number.empty() && number.back() == '\n') {
            number.pop_back();
        }
        ASSERT_FALSE(number.empty()) << ReadWholeFile(dir_.file("xvfb.err"));
        display_ = ":" + number;
    }

    void TearDown() override {
        if (xvfb_) {
            xvfb_->Signal(SIGTERM); // lets it remove its lock and socket files
            xvfb_->Wait();
        }
    }

    // A shell command with this test's X display, in a UTF-8 locale whatever
    // the test's own is: xdotool turns window names into the locale's text,
    // and in the C locale the Chinese caption matches nothing.
    ToolRun X(const std::string& command) {
        return Shell("env LC_ALL=C.UTF-8 DISPLAY=" + display_ + " " + command);
    }

    // Waits up to 30 s for the shell condition `test` (run with this test's
    // display) to hold, trying it every 100 ms; true once it does.
    bool WaitUntil(const std::string& test) {
        std::string script = "until " + test + "; do sleep 0.1; done";
        std::string quoted = "'";
        for (char c : script) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return X("timeout 30 sh -c " + quoted + "'").exitCode == 0;
    }

    // Ids of the windows whose name matches `pattern`, waiting up to 30 s for one.
    std::string WaitForWindow(const std::string& pattern) {
        ToolRun r = X("timeout 30 xdotool search --sync --name '" + pattern + "'");
        return r.exitCode == 0 ? r.out : "";
    }

    // A loopback version server (kvtool serve) with the demo package and the
    // version file that names it; the programs started afterwards ask it.
    void StartVersionServer() {
        const std::string site = dir_.file("site");
        ASSERT_EQ(mkdir(site.c_str(), 0700), 0);
        server_ = std::make_unique<ChildProcess>(
            kKvtool, std::vector<std::string>{"serve", site, "--port", "0"},
            std::vector<std::string>{}, dir_.file("serve.err"));
        const std::string line = server_->ReadLine(30);
        const size_t at = line.find("http://");
        ASSERT_NE(at, std::string::npos) << line << ReadWholeFile(dir_.file("serve.err"));
        std::string url = line.substr(at);
        url = url.substr(0, url.find_first_of("/ \n", 7));
        ToolRun demo = Shell(kKvtool + " pkg demo '" + site + "' --base-url " + url);
        ASSERT_EQ(demo.exitCode, 0) << demo.err;
        versionHost_ = url.substr(7);
    }

    // A simulated device in the folder where discovery looks.
    std::unique_ptr<ChildProcess> PlugDevice() {
        return std::make_unique<ChildProcess>(
            kKvsim,
            std::vector<std::string>{"--socket", dir_.file("devices") + "/kv.sock", "--preset",
                                     "p502-l5", "--flash-size", "2MiB", "--quiet"},
            std::vector<std::string>{}, dir_.file("kvsim.err"));
    }

    TempDir dir_;
    std::string versionHost_ = "127.0.0.1:9";
    std::unique_ptr<ChildProcess> server_;
    std::string run_;
    std::string socket_;
    std::string display_;
    std::unique_ptr<ChildProcess> xvfb_;
    int started_ = 0;
};

TEST_F(MorvaneProgram, AnswersVersionAndHelpWithoutAnyDisplay) {
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    ToolRun version = Shell(noDisplay + kMorvane + " --version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "morvane 4.25\n");
    for (const char* option : {"--help", "-h"}) {
        ToolRun help = Shell(noDisplay + kMorvane + " " + option);
        EXPECT_EQ(help.exitCode, 0) << option;
        for (const char* part : {"Usage: morvane", "-platform", "KV_APP_ONE_HANDLE",
                                 "brings\nthe running window to the front", "kvtool window send"}) {
            EXPECT_NE(help.out.find(part), std::string::npos) << option << ": " << part;
        }
    }
}

TEST_F(MorvaneProgram, SaysSoWhenThereIsNoDisplayOrAnUnknownArgument) {
    ToolRun noDisplay = Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                              "XDG_RUNTIME_DIR=" +
                              run_ + " " + kMorvane);
    EXPECT_EQ(noDisplay.exitCode, 1);
    EXPECT_NE(noDisplay.err.find("no display"), std::string::npos) << noDisplay.err;

    auto bogus = StartMorvane("offscreen", {"--bogus"});
    EXPECT_EQ(bogus->Wait(), 2);
    EXPECT_NE(bogus->err.find("unknown argument --bogus"), std::string::npos) << bogus->err;
    EXPECT_NE(access(socket_.c_str(), F_OK), 0) << "nothing is left behind";
}

TEST_F(MorvaneProgram, KvtoolWindowWithoutAWindowAndWithBadIds) {
    ToolRun none = Kvtool("window send cmd 10000");
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_NE(none.err.find("no window is running"), std::string::npos) << none.err;
    for (const char* bad : {"sys 17", "cmd 10001", "sys -16", "sys 1x", "sys 0x10000000000"}) {
        ToolRun r = Kvtool(std::string("window send ") + bad);
        EXPECT_EQ(r.exitCode, 2) << bad << ": " << r.err;
        EXPECT_NE(r.err.find("the window takes sys 16"), std::string::npos) << r.err;
    }
    // The command line parser's own refusals are usage errors too.
    for (const char* bad : {"cmd", "key 16", "sys 16 --timeout 0", "sys 16 --timeout x"}) {
        EXPECT_EQ(Kvtool(std::string("window send ") + bad).exitCode, 2) << bad;
    }
    EXPECT_EQ(Kvtool("window send sys 0x10").exitCode, 3) << "hexadecimal is taken";
}

// A copy that crashed leaves its socket behind (and a lock nobody holds).
TEST_F(MorvaneProgram, StartsOverAStaleSocket) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    ASSERT_TRUE(WriteWholeFile(run_ + "/KV_APP_ONE_HANDLE.lock", ""));
    // Nobody answers there: the window is not running.
    ToolRun stale = Kvtool("window raise");
    EXPECT_EQ(stale.exitCode, 3) << stale.err;
    EXPECT_NE(stale.err.find("the window is not running: " + socket_ +
                             " is left from one that "
                             "ended"),
              std::string::npos)
        << stale.err;

    auto morvane = StartMorvane();
    ASSERT_TRUE(morvane->ReadUntil("morvane: window open; window socket " + socket_));
    ToolRun raise = Kvtool("window raise");
    EXPECT_EQ(raise.exitCode, 0) << raise.err;
    EXPECT_EQ(raise.out, "MORVANE_CLASS\n");
    morvane->Signal(SIGTERM);
    EXPECT_EQ(morvane->Wait(), 0) << morvane->err;
    EXPECT_NE(access(socket_.c_str(), F_OK), 0) << "the socket goes with the window";
}

// Two copies started at the same moment: one opens the window, the other
// brings it to the front and ends with 0.
TEST_F(MorvaneProgram, TwoCopiesStartedTogetherLeaveOneWindow) {
    std::unique_ptr<ChildProcess> copies[2] = {StartMorvane(), StartMorvane()};
    std::string said[2];
    for (int round = 0; round < 60 && (said[0].empty() || said[1].empty()); ++round) {
        for (int i = 0; i < 2; ++i) {
            if (said[i].empty()) {
                std::string line = copies[i]->ReadLine(1);
                // The window's log lines ("[MorvaneDlg]...") come first; the
                // program's own line is the one that counts.
                if (line.rfind("morvane:", 0) == 0) {
                    said[i] = line;
                }
            }
        }
    }
    int window = said[0].find("window open") != std::string::npos ? 0 : 1;
    int other = 1 - window;
    EXPECT_NE(said[window].find("morvane: window open"), std::string::npos) << said[window];
    EXPECT_NE(
        said[other].find("MORVANE_CLASS is running for this user; it was brought to the front"),
        std::string::npos)
        << said[other];
    EXPECT_EQ(copies[other]->Wait(), 0) << copies[other]->err;

    ToolRun raise = Kvtool("window raise");
    EXPECT_EQ(raise.exitCode, 0) << raise.err;
    EXPECT_EQ(raise.out, "MORVANE_CLASS\n");
    copies[window]->Signal(SIGTERM);
    EXPECT_EQ(copies[window]->Wait(), 0) << copies[window]->err;
}

// The real window on an X server: found by its caption, a second start ends
// at once while the first stays, kvtool's commands are answered, a simulated
// device comes (connected caption, version from the loopback server) and
// goes, and the X server's pictures of the window go under the build tree.
TEST_F(MorvaneProgram, RunsItsWindowOnAnXServer) {
    ASSERT_FALSE(FindProgram("xdotool").empty()) << "scripts/common.sh installs xdotool";
    ASSERT_FALSE(FindProgram("import").empty()) << "scripts/common.sh installs imagemagick";
    StartXvfb();
    ASSERT_FALSE(display_.empty());
    StartVersionServer();
    std::string shots = std::string(KV_SCREENSHOT_DIR);
    ASSERT_EQ(Shell("mkdir -p " + shots).exitCode, 0);

    auto first = StartMorvane("xcb");
    ASSERT_TRUE(first->ReadUntil("morvane: window open"))
        << ReadWholeFile(dir_.file("morvane1.err"));
    std::string window = WaitForWindow("^" + kCaption);
    ASSERT_FALSE(window.empty()) << "no window named " << kCaption;
    window = window.substr(0, window.find('\n'));

    auto second = StartMorvane("xcb");
    EXPECT_EQ(second->Wait(), 0) << second->err;
    EXPECT_NE(second->out.find("MORVANE_CLASS is running"), std::string::npos) << second->out;
    EXPECT_FALSE(WaitForWindow("^" + kCaption).empty()) << "the first window stays";

    // The window alone: it has answered the second start, so it has drawn itself.
    std::string mainWindow = shots + "/morvane_xvfb_window.png";
    EXPECT_EQ(X("import -window " + window + " " + mainWindow).exitCode, 0);
    auto size = PngSize(mainWindow);
    EXPECT_EQ(size, std::make_pair(564u, 500u)) << "282 x 250 dialog units at 2 pixels";

    // Without a device the report command answers at once; its message box
    // then opens in the window and takes the focus. Return closes it.
    ToolRun command = Kvtool("window send cmd 10000");
    EXPECT_EQ(command.exitCode, 0) << command.err;
    EXPECT_EQ(command.out, "no device connected\n");
    EXPECT_TRUE(WaitUntil("[ \"$(xdotool getwindowfocus)\" != " + window + " ]"));
    // The box has no caption: the window system is given a blank title, not
    // the application's name.
    std::string noCaption = X("xdotool getwindowfocus").out;
    ToolRun title = X("xprop -id " + noCaption.substr(0, noCaption.find('\n')) + " _NET_WM_NAME");
    EXPECT_EQ(title.out, "_NET_WM_NAME(UTF8_STRING) = \" \"\n") << title.err;
    EXPECT_EQ(X("import -window root " + shots + "/morvane_xvfb_no_device.png").exitCode, 0);
    EXPECT_EQ(X("xdotool key Return").exitCode, 0);
    EXPECT_TRUE(WaitUntil("[ \"$(xdotool search --onlyvisible --class Update | wc -l)\" = 1 ]"))
        << "the message box closes";

    ToolRun about = Kvtool("window send sys 16");
    EXPECT_EQ(about.exitCode, 0) << about.err;
    EXPECT_EQ(about.out, "about box shown\n");
    std::string box = WaitForWindow("^关于 Morvane$");
    ASSERT_FALSE(box.empty()) << "the about box";
    box = box.substr(0, box.find('\n'));
    std::string screen = shots + "/morvane_xvfb_screen.png";
    EXPECT_EQ(X("import -window root " + screen).exitCode, 0);
    EXPECT_EQ(PngSize(screen), std::make_pair(1024u, 768u));
    EXPECT_EQ(X("xdotool windowfocus --sync " + box + " key Return").exitCode, 0);
    EXPECT_TRUE(WaitUntil("! xdotool search --onlyvisible --name '^关于 Morvane$' >/dev/null"));

    // A device comes: the caption says so with the device's data date (the
    // version check against the loopback server follows); it goes: the
    // caption says so.
    auto device = PlugDevice();
    const std::string connected = kCaption + "   连接成功！   当前版本：";
    EXPECT_FALSE(WaitForWindow("^" + connected + "[0-9]{8}$").empty())
        << "connected caption; morvane: " << ReadWholeFile(dir_.file("morvane1.err"));
    EXPECT_EQ(X("import -window " + window + " " + shots + "/morvane_xvfb_connected.png").exitCode,
              0);
    device->Signal(SIGTERM);
    EXPECT_EQ(device->Wait(), 0) << device->err;
    EXPECT_FALSE(WaitForWindow("^" + kCaption + "   未连接硬件！$").empty()) << "no-device caption";

    ToolRun raise = Kvtool("window raise");
    EXPECT_EQ(raise.out, "MORVANE_CLASS\n") << raise.err;
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(), 0) << first->err;
    EXPECT_NE(access(socket_.c_str(), F_OK), 0);
}

// The window as a screen reader reads and drives it, through AT-SPI on a
// D-Bus session of its own (tests/app/screen_reader.py): the names, roles,
// states and descriptions of the main window, the settings dialog, the
// province dialog and the success message, the province boxes ticked by
// their toggle action, and the progress bar's value and text while the
// update runs; once in Chinese and once in English, each time with a device
// that has old data.
TEST_F(MorvaneProgram, AScreenReaderFollowsAnUpdateInBothLanguages) {
    const std::string python = PythonWithAtspi();
    ASSERT_FALSE(python.empty()) << "scripts/common.sh installs python3-gi and gir1.2-atspi-2.0";
    const std::string session = FindProgram("dbus-run-session");
    ASSERT_FALSE(session.empty()) << "scripts/common.sh installs dbus";
    StartXvfb();
    ASSERT_FALSE(display_.empty());
    StartVersionServer();

    struct Expected {
        const char* language;
        std::string window;      // the connected caption's beginning
        std::string banner;      // the banner's name
        std::string progress;    // the progress bar's name
        std::string update;      // the update button
        std::string timeZone;    // the label that names the time zone box
        std::string brightStart; // the label that names the first hour field
        std::string beijing;     // the province box of Beijing (300K in the demo package)
        std::string ticked;      // in the capacity line once it is ticked
        std::string message;     // the success message: caption|text
        std::string written;     // the flash progress text's word
    };
    const Expected cases[] = {
        {"zh", kCaption + "   连接成功！   当前版本：20240315", "Morvane 横幅", "更新进度", "更新",
         "时区", "白天亮度开始时间(3~10)", "北京300K", "已勾选(300K)", "数据更新服务|更新成功！",
         "已更新 "},
        {"en", "Data Update Service   Connected!   Current version: 20240315", "Morvane banner",
         "Progress", "Update", "Time zone", "Day brightness from (3~10)", "Beijing 300K",
         "Ticked: 300K", "Data Update Service|Update complete!", "Written "},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.language);
        auto device = PlugDevice(); // old data again: the update runs
        ChildProcess reader(
            session,
            {"--", python, SCREEN_READER_SCRIPT, e.language, "--", kMorvane, "--lang", e.language},
            Env("xcb"), dir_.file(std::string("reader_") + e.language + ".err"));
        reader.ReadAll(120);
        const int code = reader.Wait();
        const std::string& transcript = reader.out;
        ASSERT_EQ(code, 0) << transcript << reader.err;
        const std::vector<std::string> lines = Lines(transcript);

        EXPECT_NE(FindLine(lines, "window dialog|" + e.window), "") << transcript;
        EXPECT_NE(FindLine(lines, "  image|" + e.banner + "|"), "") << "the banner has a name";
        // The bar: a progress bar with a name and its value range.
        EXPECT_NE(FindLine(lines, "  progress bar|" + e.progress + "|", {"showing"}), "");
        EXPECT_NE(FindLine(lines, "  push button|" + e.update + "|", {"enabled,focusable"}), "");
        // Each field of the settings dialog is labelled by its label.
        EXPECT_NE(FindLine(lines, "  combo box|", {"|" + e.timeZone}), "") << transcript;
        EXPECT_NE(FindLine(lines, "  text|" + e.brightStart + "|", {"|" + e.brightStart}), "");
        // The province box ticked through its toggle action, with the capacity rule run.
        EXPECT_NE(FindLine(lines, "ticked check box|" + e.beijing + "|", {"checked"}), "")
            << transcript;
        EXPECT_NE(FindLine(lines, "capacity ", {e.ticked}), "");
        // The message box reads its caption as its name and its text as its description.
        EXPECT_NE(FindLine(lines, "message alert|" + e.message + "|"), "");
        // The bar's value and text while the update writes.
        EXPECT_NE(FindLine(lines, "progress ", {"/10000|" + e.written}), "") << transcript;
        // Told of every whole percent of each phase (download, unpacking,
        // writing), not of every step.
        const std::string count = FindLine(lines, "progress events ");
        ASSERT_NE(count, "");
        const int events = std::atoi(count.c_str() + std::strlen("progress events "));
        EXPECT_GE(events, 100);
        EXPECT_LE(events, 5 * 101);
        EXPECT_NE(FindLine(lines, "END"), "");
        if (std::string(e.language) == "en") {
            for (const std::string& line : lines) {
                if (line.find("showing") != std::string::npos) {
                    EXPECT_FALSE(HasChinese(line)) << line;
                }
            }
        }
        device->Signal(SIGTERM);
        device->Wait();
    }
}

} // namespace
