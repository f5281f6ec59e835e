// What the single-instance server asks of the main window: the commands that
// another program sends over the per-user socket.
#pragma once

#include <cstdint>
#include <string>

// clang-format off
// Called on the UI thread by the single-instance server.
class WindowCommandTarget {
public:
    virtual void BringToFront() = 0;                        // show normally, raise, activate
    virtual std::string OnWindowSysCommand(uint32_t id) = 0; // WM_SYSCOMMAND id (0x10 about box, 10000, 10001); returns a status line
    virtual std::string OnWindowCommand(uint32_t id) = 0;    // WM_COMMAND id (10000); returns a status line
protected:
    ~WindowCommandTarget() = default;
};
// clang-format on
