// A platform plugin that says it is "wayland" and can make nothing: the toolkit finds
// it, loads it and fails to start a platform from it, as with a plugin that is
// installed but broken. For the start-up's tests of a toolkit that fails after all.
#include <QObject>

class FakePlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "fake_platform.json")
};

#include "fake_platform.moc"
