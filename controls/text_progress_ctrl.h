// CTextProgressCtrl: the main window's progress bar (control 1007). It
// paints itself: the filled part in the highlight colour, the rest in the
// shadow colour, and one line of text centred over the whole bar, drawn twice
// under two clips so that it changes colour exactly where the fill ends. The
// text is the one set with setText(), or the percentage when none is set.
//
// Use:
//     auto* bar = new CTextProgressCtrl(dialog);
//     SetControlId(bar, 1007);
//     bar->SetRange(0, total);  bar->SetPos(0);   // start of a run
//     bar->SetPos(done);                          // as the work goes on
//     bar->setText("...");                        // a status text; "" for the %
//
// Threads: SetRange, SetPos, setText, text and GetText may be called from any
// thread (the update worker moves the bar while the UI thread paints). They
// only store values atomically (the text under a lock) and hand the repaint
// to the widget's own thread: at once when called there, by a queued call
// otherwise. They never touch the widget from another thread. The widget must
// outlive the threads that call it. Everything else is UI thread only.
//
// Screen readers see it as a progress bar with a value (its position in its
// range) and its shown text as the description
// (controls/text_progress_accessible.h); it tells them of changes as they
// come, at most once per whole percent for the numbers.
//
// Colours are read from the palette once, at construction: bar =
// QPalette::Highlight, empty part = QPalette::Dark, text = ButtonText, text
// over the bar = QPalette::Base.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CTextProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CTextProgressCtrl(QWidget* parent = nullptr);
    ~CTextProgressCtrl() override;

    // Stores the range; nothing is redrawn. Callers then start with SetPos(0).
    void SetRange(int32_t lower, int32_t upper);
    void GetRange(int32_t& lower, int32_t& upper) const;

    // Sets the position and returns the previous one. The bar is repainted
    // only when the filled width in pixels changes (or the first time after
    // a resize), so a step smaller than one pixel does not repaint even when
    // the percentage would change.
    int32_t SetPos(int32_t pos);
    int32_t GetPos() const { return m_pos.load(); }

    // The text shown on the bar; an empty text shows the percentage. A text
    // equal to the current one changes nothing (no repaint); a new one is
    // painted at once, or, when the bar was painted less than 30 ms ago,
    // that much later (the last of several then).
    void setText(const QString& text);
    QString text() const;
    // The text as UTF-8 into buffer: at most size - 1 bytes, never a partial
    // character, then a terminating zero. Returns the bytes copied without
    // the zero; with size 0 (or no buffer) nothing is copied and 0 returned.
    int GetText(char* buffer, int size) const;

    // What the bar shows now: the text, or the percentage as "%d%%".
    QString DisplayText() const;

    QColor BarColour() const { return m_barColour; }
    QColor BackColour() const { return m_backColour; }
    QColor TextColour() const { return m_textColour; }
    QColor TextOnBarColour() const { return m_textOnBarColour; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Q_INVOKABLE void RepaintNow();
    Q_INVOKABLE void TextChanged();
    void RequestRepaint(bool now);
    // Tells a screen reader what changed since it was told last. UI thread.
    void Announce();
    // (pos - min) / (max - min), kept within 0..1; 0 when min >= max.
    double Fraction() const;
    QString LabelFor(double fraction) const;

    std::atomic<int32_t> m_pos{0};
    std::atomic<int32_t> m_max{100};
    std::atomic<int32_t> m_min{0};
    mutable std::mutex m_textLock;
    std::string m_text; // UTF-8, under m_textLock
    bool m_showText = true;
    std::atomic<int32_t> m_barWidth{-1};   // filled width at the last change
    std::atomic<int32_t> m_clientWidth{0}; // width as the UI thread last saw it
    QColor m_barColour;
    QColor m_backColour;
    QColor m_textColour;
    QColor m_textOnBarColour;
    QElapsedTimer m_lastPaint;       // since the last paint (UI thread)
    bool m_textPaintPending = false; // a text change waits for its paint
    // What screen readers were told last (UI thread).
    int m_announcedPercent = -1;
    QString m_announcedShape; // the text without its digits
};
