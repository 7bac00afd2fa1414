#pragma once
// Labels of the main window. Window thread only.
#include <QLabel>

namespace vantorel::receiver::window {

// A label whose lines break at `wrap` pixels and which is as wide as its longest
// line, the way a wrap length works; narrower only when the window leaves less room.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    WrappedLabel(int wrap, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Never laid out wider than the wrap length, so the height asked for at any
    // width is the height of the lines as they are drawn.
    int heightForWidth(int width) const override;

private:
    int natural_width() const;
    int wrap_;
};

// The status line: a screen reader finds it as the window's status bar, and each new
// text is announced as well as shown.
class StatusLine : public WrappedLabel {
    Q_OBJECT
public:
    using WrappedLabel::WrappedLabel;
    void show_status(const QString& text);
};

}  // namespace vantorel::receiver::window
