// Progress display of long package operations (archive extraction).
//
// The main window's text progress bar and kvtool implement it; headless
// callers pass a NullProgressBar. Calls come from the thread that runs the
// operation (the update worker), so an implementation that paints must hand
// the values over to its own thread.
#pragma once

#include <cstdint>

class ProgressBar {
public:
    virtual ~ProgressBar();
    // The range of the positions that follow; lower <= upper.
    virtual void SetRange(int32_t lower, int32_t upper) = 0;
    virtual void SetPos(int32_t pos) = 0;
};

// Does nothing, for callers without a display.
class NullProgressBar : public ProgressBar {
public:
    void SetRange(int32_t, int32_t) override {}
    void SetPos(int32_t) override {}
};
