#include "receiver/startup/toolkit.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/keys/own_window_focus.hpp"
#include "receiver/window/fonts.hpp"
#include "version/version.hpp"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <algorithm>
#include <string>

// The icon drawn at build time, compiled in; its loader lives outside any namespace.
static void load_builtin_icon() { Q_INIT_RESOURCE(vantorel_icon); }

namespace vantorel::receiver {
namespace {

// The toolkit keeps references to these for the life of the application. The
// program's name is also the class of its windows (WM_CLASS on X11), which the menu
// entry names as its StartupWMClass.
int toolkit_argc = 1;
char toolkit_program[] = "vantorel-receiver";
char* toolkit_argv[] = {toolkit_program, nullptr};

// The icon theme's, where one has it (the installed program's, or a theme's own
// drawing); the built-in one otherwise.
QIcon application_icon() {
    load_builtin_icon();
    QIcon builtin;
    const QDir folder(QStringLiteral(":/vantorel/icon"));
    for (const QString& file : folder.entryList(QDir::Files)) {
        const QString path = folder.filePath(file);
        builtin.addFile(path, QImageReader(path).size());
    }
    return QIcon::fromTheme(QString::fromUtf8(BUNDLE_IDENTIFIER.data(), static_cast<qsizetype>(BUNDLE_IDENTIFIER.size())),
                            builtin);
}

// The toolkit's own texts (the entry's context menu, the standard buttons) in the
// language of the messages: from the data directory where the program carries them
// (the Windows build, whose toolkit has none), else from the toolkit's installed ones.
// English is the toolkit's source language and needs none.
void load_toolkit_texts(QTranslator& translator) {
    std::string code = localization::language();
    if (code == "en") return;
    std::replace(code.begin(), code.end(), '-', '_');
    const QLocale locale(QString::fromStdString(code));
    const QString carried = QString::fromStdString((localization::data_directory() / "translations").string());
    for (const QString& folder : {carried, QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(&translator);
            return;
        }
    }
}

}  // namespace

struct Toolkit::Application {
    Application() {
        window::use_interface_font();
        QCoreApplication::setApplicationName(QString::fromLatin1(toolkit_program));
        // The menu entry's name, for desktops that match windows to it by that.
        QGuiApplication::setDesktopFileName(
            QString::fromUtf8(BUNDLE_IDENTIFIER.data(), static_cast<qsizetype>(BUNDLE_IDENTIFIER.size())));
        QApplication::setWindowIcon(application_icon());
        load_toolkit_texts(toolkit_texts);
        // Key posters that cannot learn the frontmost program still must not type into us.
        QObject::connect(&application, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
            own_window_focus().set(state == Qt::ApplicationActive);
        });
    }
    QApplication application{toolkit_argc, toolkit_argv};
    QTranslator toolkit_texts;
};

Toolkit::Toolkit() = default;
Toolkit::~Toolkit() = default;

void Toolkit::open() {
    if (app_ || QApplication::instance() != nullptr) return;
    create_toolkit(
        [](const std::string& reason) {
            return localization::t(localization::messages::WINDOW_CANNOT_OPEN, {{"error", reason}});
        },
        [this] { app_ = std::make_unique<Application>(); });
}

}  // namespace vantorel::receiver
