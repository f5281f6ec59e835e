/*
 * Keeps one Line of state per device and shows it in one of two ways, chosen once from whether the
 * output is a terminal. On a terminal SetText and SetPos store their value and call Draw, which
 * moves up over the previous block and rewrites it through Render; elsewhere they print a line
 * only for a notable change. The public methods take m_lock, and Draw, Erase, Render and Percent
 * rely on the caller holding it. m_drawn has to equal the number of device lines standing above
 * the cursor.
 */
#include "tools/kvtool/device_progress.h"

#include <unistd.h>

#include <algorithm>

#include "tools/kvtool/terminal_text.h"

namespace {

constexpr int kBarCells = 20;
constexpr int kLabelColumns = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

} // namespace

DeviceProgress::DeviceProgress(std::FILE* out, std::vector<std::string> labels)
    : m_out(out), m_terminal(isatty(fileno(out)) != 0), m_start(std::chrono::steady_clock::now()) {
    int width = 0;
    for (std::string& label : labels) {
        // The end of a long path tells the devices apart.
        if (DisplayWidth(label) > kLabelColumns) {
            // Keeps the last 21 bytes, leaving three columns for the dots: a 30-byte ASCII label
            // is cut at 9 and ends up 24 columns wide.
            size_t from = label.size() - (kLabelColumns - 3);
            while (from < label.size() &&
                   (static_cast<unsigned char>(label[from]) & 0xC0) == 0x80) {
                ++from; // not into the middle of a character
            }
            label = "..." + label.substr(from);
        }
        width = std::max(width, DisplayWidth(label));
    }
    for (const std::string& label : labels) {
        Line line;
        line.label = label + std::string(static_cast<size_t>(width - DisplayWidth(label)), ' ');
        m_lines.push_back(line);
    }
}

std::string DeviceProgress::Elapsed() const {
    return ElapsedText(std::chrono::steady_clock::now() - m_start);
}

// Returns -1 for an empty or reversed range, which Render shows as an empty bar without a number.
// Otherwise the result is clamped to 0..100, in 64 bits so the product cannot overflow: range 100
// to 300 at 150 gives 50 * 100 / 200 = 25.
int32_t DeviceProgress::Percent(const Line& line) const {
    if (line.upper <= line.lower) {
        return -1;
    }
    int64_t done = static_cast<int64_t>(line.pos) - line.lower;
    done = done < 0 ? 0 : done;
    int64_t percent = done * 100 / (static_cast<int64_t>(line.upper) - line.lower);
    return static_cast<int32_t>(percent > 100 ? 100 : percent);
}

std::string DeviceProgress::Render(const Line& line, int columns) const {
    const int32_t percent = Percent(line);
    std::string text = line.label + " [";
    const int filled = percent < 0 ? 0 : percent * kBarCells / 100;
    text += std::string(static_cast<size_t>(filled), '#');
    text += std::string(static_cast<size_t>(kBarCells - filled), '-');
    char share[16] = "    ";
    if (percent >= 0) {
        std::snprintf(share, sizeof share, "%3d%%", percent);
    }
    text += "] ";
    text += share;
    text += "  ";
    const std::string elapsed = Elapsed();
    // The last column stays free so that a full line does not wrap and upset the row count Draw
    // moves up by. With a 10-column label, 80 columns and a 5-column time this is 80 - 1 - 40 - 2
    // - 5 = 32; at zero or less the status is left out.
    const int room = columns - 1 - DisplayWidth(text) - 2 - DisplayWidth(elapsed);
    if (room > 0) {
        std::string status = FitWidth(line.text, room);
        text += status + std::string(static_cast<size_t>(room - DisplayWidth(status)), ' ');
    }
    return text + "  " + elapsed;
}

void DeviceProgress::Erase() {
    if (m_drawn > 0) {
        std::fprintf(m_out, "\033[%zuA\r\033[J", m_drawn);
        m_drawn = 0;
    }
}

void DeviceProgress::Draw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // A skipped redraw loses no state: the values are already in m_lines and appear with the next
    // draw.
    if (m_closed || (!force && m_drawn > 0 && now - m_lastDraw < kRedrawEvery)) {
        return;
    }
    m_lastDraw = now;
    const int columns = TerminalColumns(fileno(m_out));
    if (m_drawn > 0) {
        std::fprintf(m_out, "\033[%zuA", m_drawn);
    }
    for (const Line& line : m_lines) {
        std::fprintf(m_out, "\r\033[K%s\n", Render(line, columns).c_str());
    }
    m_drawn = m_lines.size();
    std::fflush(m_out);
}

void DeviceProgress::SetText(size_t device, const std::string& utf8) {
    std::lock_guard<std::mutex> guard(m_lock);
    Line& line = m_lines.at(device);
    line.text = utf8;
    if (m_terminal) {
        Draw(false);
        return;
    }
    // Texts that carry their own percentage are not statuses.
    if (!utf8.empty() && utf8 != line.lastPrinted && utf8.find('%') == std::string::npos) {
        line.lastPrinted = utf8;
        std::fprintf(m_out, "%s: %s  %s\n", line.label.c_str(), utf8.c_str(), Elapsed().c_str());
        std::fflush(m_out);
    }
}

void DeviceProgress::SetRange(size_t device, int32_t lower, int32_t upper) {
    std::lock_guard<std::mutex> guard(m_lock);
    Line& line = m_lines.at(device);
    line.lower = lower;
    line.upper = upper;
    line.pos = lower; // a new bar starts empty
    line.lastBucket = 0;
}

void DeviceProgress::SetPos(size_t device, int32_t pos) {
    std::lock_guard<std::mutex> guard(m_lock);
    Line& line = m_lines.at(device);
    line.pos = pos;
    if (m_terminal) {
        Draw(false);
        return;
    }
    const int32_t percent = Percent(line);
    // Tenths of the bar: a jump from 9 to 35 percent goes from bucket 0 to 3 and prints one line.
    const int32_t bucket = percent < 0 ? 0 : percent / 10;
    if (bucket > line.lastBucket && percent > 0) {
        std::fprintf(m_out, "%s: %3d%%  %s  %s\n", line.label.c_str(), percent, line.text.c_str(),
                     Elapsed().c_str());
        std::fflush(m_out);
    }
    // Stored even when it fell, so a bar that moves back reports the same tenths again.
    line.lastBucket = bucket;
}

void DeviceProgress::Note(size_t device, const std::string& utf8) {
    std::lock_guard<std::mutex> guard(m_lock);
    Line& line = m_lines.at(device);
    if (m_terminal) {
        line.text = utf8;
        Draw(true);
        return;
    }
    // line.text is left alone here, so later percentage lines still carry the status text.
    std::fprintf(m_out, "%s: %s\n", line.label.c_str(), utf8.c_str());
    std::fflush(m_out);
}

void DeviceProgress::PrintLine(const std::string& utf8) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_terminal && !m_closed) {
        // The block is wiped first, the new line takes its place, and the forced draw puts the
        // block back below it.
        Erase();
        std::fprintf(m_out, "%s\n", utf8.c_str());
        Draw(true);
        return;
    }
    std::fprintf(m_out, "%s\n", utf8.c_str());
    std::fflush(m_out);
}

void DeviceProgress::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_terminal && !m_closed) {
        // Drawn before m_closed is set, because Draw returns at once afterwards, even when forced.
        Draw(true);
    }
    m_closed = true;
}
