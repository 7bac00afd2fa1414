// X11 (and whatever else the toolkit is told to use on Linux).
#include "receiver/startup/toolkit.hpp"

#include "common/descriptor_posix.hpp"
#include "common/owned.hpp"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

namespace vantorel::receiver {
namespace {

constexpr const char* PLATFORM_INTERFACE = "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Where the toolkit keeps its plugins once the application exists: a qt6.conf or
// qt.conf beside the program (a copy of the program deployed with its own plugins)
// moves them, and the toolkit reads that file only then, so it is read here by hand.
QString plugin_root(const QDir& program_folder) {
    for (const char* name : {"qt6.conf", "qt.conf"}) {
        const QString file = program_folder.filePath(QString::fromLatin1(name));
        if (!QFileInfo::exists(file)) continue;
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Paths"));
        const QDir prefix(program_folder.filePath(settings.value(QStringLiteral("Prefix"), QStringLiteral(".")).toString()));
        return QDir::cleanPath(prefix.filePath(settings.value(QStringLiteral("Plugins"), QStringLiteral("plugins")).toString()));
    }
    return QLibraryInfo::path(QLibraryInfo::PluginsPath);
}

// The platform names of every plugin the toolkit would find, read from the plugins'
// own descriptions without loading them: the folders the toolkit searches.
std::set<std::string> installed_platforms() {
    QStringList folders = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH").split(':', Qt::SkipEmptyParts);
    QStringList roots = qEnvironmentVariable("QT_PLUGIN_PATH").split(':', Qt::SkipEmptyParts);
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        roots << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    } else {
        // The toolkit also looks in the program's own folder.
        const QDir program_folder(QString::fromStdString(program.parent_path().string()));
        roots << plugin_root(program_folder) << program_folder.path();
    }
    for (const QString& root : roots) folders << root + QStringLiteral("/platforms");
    std::set<std::string> names;
    for (const QString& folder : folders) {
        for (const QString& file : QDir(folder).entryList(QDir::Files)) {
            QPluginLoader plugin(folder + '/' + file);
            const QJsonObject description = plugin.metaData();
            if (description.value(QStringLiteral("IID")).toString() != QLatin1String(PLATFORM_INTERFACE)) continue;
            for (const auto key : description.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray()) {
                names.insert(lower(key.toString().toStdString()));
            }
        }
    }
    for (const QStaticPlugin& plugin : QPluginLoader::staticPlugins()) {
        const QJsonObject description = plugin.metaData();
        if (description.value(QStringLiteral("IID")).toString() != QLatin1String(PLATFORM_INTERFACE)) continue;
        for (const auto key : description.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray()) {
            names.insert(lower(key.toString().toStdString()));
        }
    }
    return names;
}

// The platforms the toolkit would try, in its order: the environment's list, or by
// itself Wayland first in a Wayland session, then X11.
std::vector<std::string> wanted_platforms(bool& named) {
    const std::string chosen = environment("QT_QPA_PLATFORM");
    named = !chosen.empty();
    std::vector<std::string> entries;
    if (named) {
        std::string_view rest = chosen;
        while (!rest.empty()) {
            const auto end = rest.find(';');
            if (const auto entry = rest.substr(0, end); !entry.empty()) entries.emplace_back(entry);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        return entries;
    }
    if (!environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland") {
        entries.emplace_back("wayland");
    }
    entries.emplace_back("xcb");
    return entries;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string display_variable() {
    const std::string display = environment("DISPLAY");
    return display.empty() ? std::string("DISPLAY is not set") : "DISPLAY is " + in_quotes(display);
}

bool x_display_reachable() {
    const Owned<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    return static_cast<bool>(display);
}

// Where a Wayland client would connect, or why it cannot.
std::string wayland_socket(std::string& reason) {
    const std::string name = environment("WAYLAND_DISPLAY").empty() ? "wayland-0" : environment("WAYLAND_DISPLAY");
    if (name.front() == '/') return name;
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
        reason = "no Wayland compositor could be reached (XDG_RUNTIME_DIR is not set)";
        return "";
    }
    return runtime + "/" + name;
}

bool wayland_reachable(std::string& reason) {
    const std::string path = wayland_socket(reason);
    if (path.empty()) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const bool fits = path.size() < sizeof address.sun_path;
    if (fits) std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fits && socket.valid() &&
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    const std::string variable = environment("WAYLAND_DISPLAY");
    reason = "no Wayland compositor could be reached (" +
             (variable.empty() ? std::string("WAYLAND_DISPLAY is not set") : "WAYLAND_DISPLAY is " + in_quotes(variable)) +
             ")";
    return false;
}

std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? std::string("none") : text;
}

// Why the platform `name` cannot be used here, or nothing when it can.
std::optional<std::string> refusal(const std::string& name, bool named, const std::set<std::string>& installed) {
    const bool wayland = name.starts_with("wayland");
    if (installed.count(name) == 0) {
        const std::string subject = named ? "QT_QPA_PLATFORM names " + in_quotes(name) : "this is a Wayland session";
        if (wayland) {
            std::string text = subject + ", but the toolkit's Wayland platform plugin is not installed (Debian: qt6-wayland)";
            if (named && x_display_reachable()) {
                text += "; unset QT_QPA_PLATFORM or set it to xcb to use the X display (" + display_variable() + ")";
            }
            return text;
        }
        return subject + ", a platform the toolkit does not have (it has: " + listed(installed) + ")";
    }
    if (name == "xcb") {
        if (x_display_reachable()) return std::nullopt;
        return "no X display could be reached (" + display_variable() + ")";
    }
    if (wayland) {
        std::string reason;
        if (wayland_reachable(reason)) return std::nullopt;
        return reason;
    }
    return std::nullopt;  // offscreen, framebuffer and the like need no server
}

}  // namespace

void prepare_display_threads() { XInitThreads(); }

std::optional<std::string> toolkit_unavailable() {
    bool named = false;
    const std::vector<std::string> wanted = wanted_platforms(named);
    const std::set<std::string> installed = installed_platforms();
    std::vector<std::string> usable;
    std::vector<std::string> reasons;
    for (const auto& entry : wanted) {
        // "name:option=value" passes options to the platform.
        const std::string name = lower(entry.substr(0, entry.find(':')));
        if (const auto reason = refusal(name, named, installed)) {
            reasons.push_back(*reason);
        } else {
            usable.push_back(entry);
        }
    }
    if (usable.empty()) {
        if (reasons.empty()) return "QT_QPA_PLATFORM names no platform";
        std::string text;
        for (std::size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? "" : ", and ") + reasons[i];
        return text;
    }
    // Only what can open: the toolkit neither warns about nor tries the others.
    std::string list;
    for (const auto& entry : usable) list += (list.empty() ? "" : ";") + entry;
    setenv("QT_QPA_PLATFORM", list.c_str(), 1);
    return std::nullopt;
}

}  // namespace vantorel::receiver
