#include "receiver/window/wrapped_label.hpp"

#include "receiver/window/accessibility.hpp"

#include <algorithm>

namespace vantorel::receiver::window {

WrappedLabel::WrappedLabel(int wrap, QWidget* parent) : QLabel(parent), wrap_(wrap) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
}

int WrappedLabel::natural_width() const {
    const QRect lines =
        fontMetrics().boundingRect(QRect(0, 0, wrap_, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, text());
    const QMargins margins = contentsMargins();
    return lines.width() + margins.left() + margins.right() + 2 * margin();
}

QSize WrappedLabel::sizeHint() const {
    const int width = natural_width();
    return {width, heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const { return {0, heightForWidth(sizeHint().width())}; }

int WrappedLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, natural_width())); }

void StatusLine::show_status(const QString& text) {
    setText(text);
    announce(this);
}

}  // namespace vantorel::receiver::window
