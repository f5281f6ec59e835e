// kvtool window: talks to the morvane window running for this user, over its
// per-user socket (app/window_socket_protocol.h).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tools/kvtool/commands.h"
#include "window_channel/window_socket_client.h"
#include "window_channel/window_socket_protocol.h"

namespace {

// The exception carries the exit code out through the parser. As this never returns, callers can
// go on as if the check had passed.
[[noreturn]] void Fail(int code, const std::string& text) {
    std::fprintf(stderr, "kvtool: window: %s\n", text.c_str());
    throw CLI::RuntimeError(code);
}

// Sends `request` and prints the reply's text; fails with the reason otherwise.
void Send(const WindowRequest& request, unsigned timeoutSeconds) {
    // An empty path means that there is no usable folder or that the path is too long for a socket
    // address; both end here, before any connection is tried.
    std::string socketPath = InstanceSocketPath(InstanceFolder());
    if (socketPath.empty()) {
        Fail(KVTOOL_FAILED, "no private folder for the window socket");
    }
    std::string reply;
    // The option ranges keep the product small: 3600 * 1000 = 3600000 milliseconds fits int32_t.
    int32_t result =
        SendWindowRequest(socketPath, request, static_cast<int32_t>(timeoutSeconds * 1000), &reply);
    // Only an accepted request returns normally. The other cases end in Fail, so they need no
    // break.
    switch (result) {
    case WINDOW_SEND_OK:
        std::printf("%s\n", reply.c_str());
        return;
    case WINDOW_SEND_REFUSED:
        Fail(KVTOOL_FAILED, "refused: " + reply);
    case WINDOW_SEND_NO_WINDOW: {
        // A socket that nobody answers is what a window that ended without
        // closing leaves; the next window replaces it.
        struct stat st;
        // Looks at the name itself without connecting again. The answer only chooses the wording;
        // the exit code is the same either way.
        const bool left = lstat(socketPath.c_str(), &st) == 0;
        Fail(KVTOOL_NO_DEVICE,
             std::string(WindowSendResultText(result)) +
                 (left ? " (the window is not running: " + socketPath +
                             " is left from one that ended, nobody answers "
                             "there)"
                       : " (the window is not running: no socket at " + socketPath + ")"));
    }
    default:
        Fail(KVTOOL_FAILED, std::string(WindowSendResultText(result)) + " (" + socketPath + ")");
    }
}

} // namespace

void AddWindowCommands(CLI::App& app) {
    auto* window = app.add_subcommand("window", "talk to the morvane window running for this user");
    window->require_subcommand(1);

    struct SendOptions {
        std::string kind;
        std::string id;
        unsigned timeout = 30;
    };
    // The parser writes into these fields after this function has returned. The callback's copy of
    // the pointer keeps them alive until then.
    auto send = std::make_shared<SendOptions>();
    auto* sendCmd = window->add_subcommand(
        "send", "send a window command: sys 16 (0x10, the about box), sys 10000 (save the "
                "device report), sys 10001 (save the server data area) or cmd 10000");
    sendCmd->add_option("kind", send->kind, "sys (a system command) or cmd (a command)")
        ->required()
        ->check(CLI::IsMember({"sys", "cmd"}));
    sendCmd->add_option("id", send->id, "the command id, decimal or 0x hexadecimal")->required();
    sendCmd->add_option("--timeout", send->timeout, "seconds to wait for the answer, 1 to 3600")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    sendCmd->callback([send] {
        // The membership check has already limited the kind to two words, so whatever is not sys
        // is cmd.
        WindowRequest request{send->kind == "sys" ? WINDOW_REQUEST_SYS : WINDOW_REQUEST_CMD, 0};
        // Parsing takes any number that fits 32 bits, and the second test narrows it by kind: cmd
        // 16 parses but is turned down. Both come before Send, so a wrong id is a usage error even
        // when no window runs.
        if (!ParseWindowCommandId(send->id, &request.id) || !WindowRequestAccepted(request)) {
            Fail(KVTOOL_USAGE, "the window takes sys 16 (0x10), sys 10000, sys 10001 and "
                               "cmd 10000, not " +
                                   send->kind + " " + send->id);
        }
        Send(request, send->timeout);
    });

    // Shared for the same reason as the options of send: the parser's reference and the callback
    // both outlive this function.
    auto raiseTimeout = std::make_shared<unsigned>(30);
    auto* raiseCmd = window->add_subcommand(
        "raise", "bring the window to the front; prints the class name of the tool that answered");
    raiseCmd->add_option("--timeout", *raiseTimeout, "seconds to wait for the answer, 1 to 3600")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    raiseCmd->callback([raiseTimeout] {
        // A raise request is accepted with id 0 alone, so there is nothing here for the user to
        // get wrong.
        Send(WindowRequest{WINDOW_REQUEST_RAISE, 0}, *raiseTimeout);
    });
}
