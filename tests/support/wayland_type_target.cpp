// A Qt line edit to type into on Wayland; its one argument is the file it reports to.
//
// Once the key presses waiting have been handled, it replaces the file with the
// field's text, U+001F, and the text of every key press so far (Return as U+23CE, Tab as U+21E5). It prints "focus"
// when the field gains the keyboard focus.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

namespace {

class Field : public QLineEdit {
public:
    explicit Field(QString report) : report_(std::move(report)) {}

    bool event(QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QLineEdit::event(event);
        const auto* key = static_cast<QKeyEvent*>(event);
        bool taken = false;
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                transcript_ += QChar(0x23CE);
                break;
            case Qt::Key_Tab:
                transcript_ += QChar(0x21E5);
                taken = true;  // keep the focus here
                break;
            default:
                transcript_ += key->text();
        }
        const bool result = taken || QLineEdit::event(event);
        // One write for all the keys that came together, as an application would keep up.
        if (!pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] { write_report(); });
        }
        return result;
    }

protected:
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        std::fputs("focus\n", stdout);
        std::fflush(stdout);
    }

private:
    void write_report() {
        pending_ = false;
        QSaveFile file(report_);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write((text() + QChar(0x1F) + transcript_).toUtf8());
        file.commit();
    }

    QString report_;
    QString transcript_;
    bool pending_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    Field field(QString::fromLocal8Bit(argv[1]));
    field.setMaxLength(1 << 20);
    field.setWindowTitle("vantorel type target");
    field.resize(600, 40);
    field.show();
    return app.exec();
}
