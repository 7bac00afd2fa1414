// A window with one line edit for typing tests on a real X display.
//
// Prints "ready <window id>" once shown and "focus" whenever the field gains the
// keyboard focus. When F12 is pressed it prints the field's text, a NUL, the
// transcript of every key press (each key's text; Return as "\n", Tab as "\t"),
// a NUL, and quits. The request travels as a key so that it is read after every
// key typed before it: the X server delivers one client's events in order.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <cstdio>

namespace {

class Field : public QLineEdit {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            switch (key->key()) {
            case Qt::Key_F12:
                finish();
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                transcript_ += u'\n';
                break;
            case Qt::Key_Tab:
                transcript_ += u'\t';
                return true;  // keep the focus here
            default:
                transcript_ += key->text();
            }
        }
        return QLineEdit::event(event);
    }

protected:
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        std::fputs("focus\n", stdout);
        std::fflush(stdout);
    }

private:
    void finish() {
        const QByteArray field = text().toUtf8();
        const QByteArray keys = transcript_.toUtf8();
        std::fwrite(field.constData(), 1, static_cast<std::size_t>(field.size()), stdout);
        std::fputc('\0', stdout);
        std::fwrite(keys.constData(), 1, static_cast<std::size_t>(keys.size()), stdout);
        std::fputc('\0', stdout);
        std::fflush(stdout);
        QApplication::quit();
    }

    QString transcript_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Field field;
    field.setMaxLength(1 << 20);
    field.setWindowTitle("vantorel type target");
    field.resize(600, 40);
    field.show();
    std::printf("ready %llu\n", static_cast<unsigned long long>(field.winId()));
    std::fflush(stdout);
    return app.exec();
}
