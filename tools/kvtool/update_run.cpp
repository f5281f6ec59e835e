/*
 * Supplies the exit codes, the Ctrl-C handling and the waiting that an update command needs. A
 * signal sets one process-wide flag, cancels the device transfers and wakes the loops; RunUiLoop
 * then sees the flag and aborts the session's download. RunVersionCheck waits through that loop
 * and leaves by UpdateFail when it gets no readable version file. The flag is not cleared again,
 * so it can still be asked after the waiting is over.
 */
#include "tools/kvtool/update_run.h"

#include <atomic>
#include <cstdio>

#include "common_z85/hid_link.h"
#include "core/text_codec.h"
#include "net/brand_table.h"
#include "net/download_failure_text.h"

namespace {

// Set by the handler on whichever thread takes the signal.
std::atomic<int> g_interrupted{0};
// A signal handler may use an atomic only if it is lock-free: it could otherwise wait for a lock
// held by the very thread it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe work here: the flag, the lock-free cancel flag of
// the HID links, which makes every running device transfer fail at its next
// report, and the wake-up of the main loops. The handler is reset, so a
// second Ctrl-C ends the program at once.
void OnInterrupt(int) {
    // Set first, so that a loop or a failing transfer stirred by the next two calls already finds
    // the flag.
    g_interrupted.store(1);
    HidLink_requestCancel();
    UiLoop::Wake();
}

} // namespace

int UpdateExitOf(const UpdateResult& result) {
    switch (result.outcome) {
    case UPDATE_OUTCOME_OK:
        return UPDATE_EXIT_OK;
    case UPDATE_OUTCOME_NO_SOURCE:
    case UPDATE_OUTCOME_BAD_PACKAGE:
        return UPDATE_EXIT_BAD_PACKAGE;
    case UPDATE_OUTCOME_DOWNLOAD:
        return UPDATE_EXIT_DOWNLOAD;
    case UPDATE_OUTCOME_NO_ROOM:
        return UPDATE_EXIT_NO_ROOM;
    // UPDATE_OUTCOME_FAILED ends here, as does any outcome without a case of its own.
    default:
        return UPDATE_EXIT_FAILED;
    }
}

int WorseUpdateExit(int a, int b) {
    // Worst first; a code not listed counts as a failed device step.
    static const int kOrder[] = {
        UPDATE_EXIT_FAILED,      UPDATE_EXIT_INTERRUPTED, UPDATE_EXIT_NO_DEVICE,
        UPDATE_EXIT_BUSY,        UPDATE_EXIT_REFUSED,     UPDATE_EXIT_NO_ROOM,
        UPDATE_EXIT_BAD_PACKAGE, UPDATE_EXIT_DOWNLOAD,    UPDATE_EXIT_DECLINED,
        UPDATE_EXIT_USAGE,       UPDATE_EXIT_OK,
    };
    // The rank is the position in kOrder, not the number of the code. For 5 and 8 the ranks are 7
    // and 1, so 8 (interrupted) wins over 5 (download).
    auto rank = [](int code) {
        int i = 0;
        for (int listed : kOrder) {
            if (listed == code) {
                return i;
            }
            ++i;
        }
        return 0;
    };
    return rank(a) <= rank(b) ? a : b;
}

[[noreturn]] void UpdateFail(int code, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "kvtool update: %s\n", text.c_str());
    // An exception instead of exit(), so that the caller's locals, the session among them, are
    // destroyed on the way out.
    throw CommandExit{code};
}

// Switching off restores the default action but leaves the flag alone, so UpdateInterrupted still
// reports a Ctrl-C caught earlier.
void CatchInterrupts(bool on) {
    struct sigaction action = {};
    action.sa_handler = on ? OnInterrupt : SIG_DFL;
    action.sa_flags = on ? SA_RESETHAND : 0; // no SA_RESTART: a waiting read returns
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool UpdateInterrupted() { return g_interrupted.load() != 0; }

const std::atomic<int>* UpdateInterruptFlag() { return &g_interrupted; }

void RunUiLoop(UiLoop& loop, UpdateSession& session, const std::function<bool()>& done) {
    bool aborted = false;
    loop.RunUntil([&] {
        // An interrupt only aborts the download; the loop ends when done() holds, which leaves the
        // running work time to stop. The local flag keeps later wake-ups from aborting again.
        if (UpdateInterrupted() && !aborted) {
            session.AbortDownload();
            aborted = true;
        }
        return done();
    });
    loop.RunPending();
}

void RunVersionCheck(UiLoop& loop, UpdateSession& session,
                     const std::function<void(const std::string&)>& print) {
    bool started = false;
    {
        ThreadsWithoutSignals block;
        started = session.StartVersionCheck();
    }
    const CVersionCheck& check = session.VersionCheck();
    // Tested before started, so that a brand without a version file gets this message and not one
    // about a failed fetch.
    if (check.m_versionFileUrl.empty()) {
        UpdateFail(UPDATE_EXIT_DOWNLOAD, std::string("the brand \"") + BRAND_LABEL +
                                             "\" has no version file: use --package FILE");
    }
    if (!started) {
        UpdateFail(UPDATE_EXIT_DOWNLOAD,
                   "cannot fetch " + check.m_versionFileUrl + ": " + session.View().statusLine);
    }
    print("version file: " + check.m_versionFileUrl);
    RunUiLoop(loop, session, [&] { return !session.State().versionCheckRunning; });
    // Comes before the parse result, since an aborted download leaves no parsed file either and
    // would pass for a network failure.
    if (UpdateInterrupted()) {
        UpdateFail(UPDATE_EXIT_INTERRUPTED,
                   "interrupted during the version check; nothing was written");
    }
    if (!session.LastCheckParsed()) {
        // The download may have succeeded and the file still not be parsed; its code then explains
        // nothing, so a fixed text is used.
        const std::string why =
            session.LastCheckCode() != DOWNLOAD_RESULT_OK
                ? DownloadFailureText(session.LastCheckCode(), session.LastCheckDetail(),
                                      DOWNLOAD_KIND_VERSION_FILE)
                : "the version file cannot be read";
        UpdateFail(UPDATE_EXIT_DOWNLOAD,
                   "version check failed (" + why + "): " + session.View().statusLine);
    }
    // Not a failure here: the function returns normally and leaves it to the caller to go on
    // without a package name.
    if (check.m_netVersionIsList) {
        print("the version file is a list: it names no package");
    } else {
        print("network version " + std::to_string(check.m_netVersion) + ", package " +
              GbkToUtf8(check.m_packageUrl));
    }
}
