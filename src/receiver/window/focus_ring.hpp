#pragma once
// A focus ring the window draws itself around the controls it watches, the same on
// every platform and style: two pixels wide, one pixel outside the control, in a
// colour that stands out at least 3:1 from the background (the toolkit's own 1-px
// outline change is too faint to see). Window thread only.
#include <QPointer>
#include <QWidget>

#include <vector>

namespace vantorel::receiver::window {

class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Pixels between the control and the ring, and the ring's width.
    static constexpr int GAP = 1;
    static constexpr int WIDTH = 2;

    // `parent` is the parent of the controls it will watch.
    explicit FocusRing(QWidget* parent);

    // Draws the ring around `control` whenever it has the keyboard focus. The control's
    // parent must leave GAP + WIDTH pixels free around it.
    void watch(QWidget* control);

    QWidget* target() const { return target_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* now);
    void place();

    std::vector<QPointer<QWidget>> controls_;
    QPointer<QWidget> target_;
};

}  // namespace vantorel::receiver::window
