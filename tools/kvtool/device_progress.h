// kvtool's progress display for several devices at once (kvtool update
// --all): one line per device. On a terminal the lines stand one under the
// other and redraw themselves in place (label, bar, percentage, the device's
// status text, elapsed time); otherwise every event worth telling is a line
// of its own, "LABEL: TEXT", by the rules of the one-device display (a new
// status text, each tenth of a bar, every note). Any thread may call it; a
// lock keeps the lines whole and in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class DeviceProgress {
public:
    // The lines go to `out` (stdout, or stderr when stdout carries JSON);
    // `labels` names the devices, one line each, in this order.
    DeviceProgress(std::FILE* out, std::vector<std::string> labels);
    DeviceProgress(const DeviceProgress&) = delete;
    DeviceProgress& operator=(const DeviceProgress&) = delete;

    // The device's progress bar: its status text (UTF-8), range and position.
    void SetText(size_t device, const std::string& utf8);
    void SetRange(size_t device, int32_t lower, int32_t upper);
    void SetPos(size_t device, int32_t pos);
    // A line of the device's own (a message, an answer, a refusal): on a
    // terminal it becomes the line's text.
    void Note(size_t device, const std::string& utf8);
    // A line of no device's, above the devices' lines.
    void PrintLine(const std::string& utf8);
    // Draws the lines a last time and leaves the cursor below them; nothing
    // is drawn afterwards.
    void Close();

private:
    struct Line {
        std::string label; // padded to the widest label
        std::string text;  // UTF-8
        int32_t lower = 0;
        int32_t upper = 0;
        int32_t pos = 0;
        int32_t lastBucket = 0;
        std::string lastPrinted;
    };

    int32_t Percent(const Line& line) const;
    std::string Render(const Line& line, int columns) const;
    // The terminal's lines again; not more often than every 100 ms unless `force`.
    void Draw(bool force);
    void Erase();
    std::string Elapsed() const;

    std::mutex m_lock;
    std::FILE* m_out;
    bool m_terminal;
    bool m_closed = false;
    size_t m_drawn = 0; // device lines on the terminal above the cursor
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
    std::vector<Line> m_lines;
};
