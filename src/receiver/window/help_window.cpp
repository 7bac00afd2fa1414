#include "receiver/window/help_window.hpp"

#include "localization/localization.hpp"
#include "receiver/window/focus_ring.hpp"
#include "receiver/window/window_platform.hpp"
#include "receiver/window/window_rules.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace vantorel::receiver::window {
namespace {

// Headings a size up and bold, with room above each but the first; the paragraphs in
// the interface font. The text goes in as text, never read as markup.
void write_help(QTextDocument& document, const std::vector<HelpSection>& sections, const QFont& font) {
    QTextCharFormat heading_characters;
    heading_characters.setFontWeight(QFont::Bold);
    heading_characters.setFontPointSize(font.pointSizeF() * 1.25);
    QTextCharFormat body_characters;
    body_characters.setFontWeight(QFont::Normal);
    body_characters.setFontPointSize(font.pointSizeF());
    QTextBlockFormat body_block;
    body_block.setBottomMargin(4);
    // A command in the face of a terminal, indented, and never broken inside: the
    // reader types or copies it as one line.
    QTextCharFormat command_characters;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(font.pointSizeF());
    command_characters.setFont(fixed);
    QTextBlockFormat command_block;
    command_block.setBottomMargin(4);
    command_block.setLeftMargin(12);
    command_block.setNonBreakableLines(true);

    QTextCursor cursor(&document);
    bool first = true;
    for (const HelpSection& section : sections) {
        QTextBlockFormat heading_block;
        heading_block.setHeadingLevel(2);
        heading_block.setTopMargin(first ? 0 : 12);
        heading_block.setBottomMargin(4);
        if (first) {
            cursor.setBlockFormat(heading_block);
            cursor.setBlockCharFormat(heading_characters);
        } else {
            cursor.insertBlock(heading_block, heading_characters);
        }
        first = false;
        cursor.insertText(QString::fromStdString(section.heading), heading_characters);
        for (const HelpParagraph& paragraph : section.paragraphs) {
            const QTextCharFormat& characters = paragraph.command ? command_characters : body_characters;
            cursor.insertBlock(paragraph.command ? command_block : body_block, characters);
            cursor.insertText(QString::fromStdString(paragraph.text), characters);
        }
    }
}

}  // namespace

// A dialog-type window: on X11 only those get WM_TRANSIENT_FOR, without which the
// window manager gives the help its own task-bar entry and lets it fall behind the
// main window; Windows and macOS keep an owned window above its owner the same way.
HelpWindow::HelpWindow(QWidget* main, int port) : QWidget(main, Qt::Dialog) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("help_window");
    setWindowTitle(QString::fromStdString(localization::desktop("help_label")));
    resize(640, 620);
    auto* layout = new QVBoxLayout(this);
    // Room for the focus ring around the text view.
    constexpr int ring = FocusRing::GAP + FocusRing::WIDTH;
    layout->setContentsMargins(ring, ring, ring, ring);
    auto* view = new QTextEdit(this);
    view->setObjectName("help_text");
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WordWrap);
    view->document()->setDocumentMargin(18);
    write_help(*view->document(), help_sections(localization::desktop("help"), help_platform(), port), font());
    view->setReadOnly(true);
    view->setAccessibleName(windowTitle());
    layout->addWidget(view);
    (new FocusRing(this))->watch(view);
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vantorel::receiver::window
