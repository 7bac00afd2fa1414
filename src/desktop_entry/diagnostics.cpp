#include "desktop_entry/diagnostics.hpp"

#include "common/errors.hpp"
#include "desktop_entry/catalog_rule.hpp"
#include "desktop_entry/platform_info.hpp"
#include "desktop_entry/report.hpp"
#include "localization/localization.hpp"
#include "receiver/startup/toolkit.hpp"
#include "version/version.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <qrcodegen.hpp>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace vantorel::desktop_entry {
namespace {

namespace fs = std::filesystem;

constexpr const char* QR_TEXT = "Vantorel diagnostics";
// The test picture is never shown: medium error correction, 10 pixels a module and
// the standard quiet zone of 4 modules.
constexpr int QR_MODULE_PIXELS = 10;
constexpr int QR_BORDER_MODULES = 4;

void require_catalog_directory(const fs::path& data_directory) {
    const fs::path locales = data_directory / "locales";
    std::error_code error;
    if (!fs::is_directory(locales, error)) throw IoFailure("No message catalogs: " + locales.string() + " is no directory");
}

std::string start_tls_library() {
    if (OPENSSL_init_ssl(0, nullptr) != 1) throw RuntimeRefusal("The TLS library does not start");
    return OpenSSL_version(OPENSSL_VERSION);
}

std::string start_sql_database() {
    const int status = sqlite3_initialize();
    if (status != SQLITE_OK) throw DatabaseFailure(std::string("SQLite does not start: ") + sqlite3_errstr(status));
    return sqlite3_libversion();
}

// The application object with the argument vector it keeps pointers into. Where the
// toolkit cannot open it would abort the process, so that is asked first.
class Toolkit {
public:
    Toolkit() {
        receiver::prepare_display_threads();
        receiver::create_toolkit([](const std::string& reason) { return "The window toolkit cannot start: " + reason; },
                                 [this] { application_ = std::make_unique<QApplication>(argc_, argv_); });
    }

private:
    int argc_ = 1;
    char name_[18] = "vantorel-receiver";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

QImage qr_picture(const char* text) {
    const auto code = qrcodegen::QrCode::encodeText(text, qrcodegen::QrCode::Ecc::MEDIUM);
    const int side = (code.getSize() + 2 * QR_BORDER_MODULES) * QR_MODULE_PIXELS;
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < code.getSize(); ++y) {
        for (int x = 0; x < code.getSize(); ++x) {
            if (!code.getModule(x, y)) continue;
            painter.fillRect((x + QR_BORDER_MODULES) * QR_MODULE_PIXELS, (y + QR_BORDER_MODULES) * QR_MODULE_PIXELS,
                             QR_MODULE_PIXELS, QR_MODULE_PIXELS, Qt::black);
        }
    }
    return picture;
}

}  // namespace

void diagnostics(const fs::path& output) {
    diagnostics(output, {localization::installed_data_directory(), probe_input_permission});
}

void diagnostics(const fs::path& output, const DiagnosticsSetup& setup) {
    // 1. Every facility is present and starts, in this order. The QR encoder and the
    // image bridge are linked in with nothing to start; step 3 puts both to work.
    // The version unit is a constant.
    require_catalog_directory(setup.data_directory);
    const PlatformInfo platform = platform_information();
    const std::string runtime = runtime_version();
    const std::string openssl = start_tls_library();
    const std::string sqlite = start_sql_database();
    Toolkit toolkit;
    localization::initialize(setup.data_directory);

    // 2. A root window, hidden at once and never shown.
    auto root = std::make_unique<QWidget>();
    root->hide();

    // 3. A QR code made into a toolkit image that the root window owns.
    auto* code = new QLabel(root.get());
    code->setPixmap(QPixmap::fromImage(qr_picture(QR_TEXT)));
    if (code->pixmap().width() <= 0) throw RuntimeRefusal("The toolkit made an empty image of a QR code");

    // 4. Every installed catalog, each by itself.
    auto languages = check_catalogs(setup.data_directory);

    // 5. The input facility.
    const bool input_permission = setup.probe_input();

    // 6. The report, its values gathered in the order of its members.
    Report report;
    report.version = std::string(VERSION);
    report.runtime = runtime;
    report.architecture = platform.architecture;
    report.os = platform.os;
    report.openssl = openssl;
    report.sqlite = sqlite;
    report.tk = qVersion();
    report.languages = std::move(languages);
    report.effective_language = localization::language();
    report.input_permission = input_permission;
    report.frozen = runs_packaged(setup.data_directory);

    // 7. The root window goes before 8. the report is written, whole or not at all.
    root.reset();
    write_report(report, output);
}

}  // namespace vantorel::desktop_entry
