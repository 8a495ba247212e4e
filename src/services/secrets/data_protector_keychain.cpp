#include "data_protector.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

const QString SERVICE = QStringLiteral("QuillmarVUZiduVevuvuv");
const QString SECRET_SERVICE = QStringLiteral("org.freedesktop.secrets");
// A keyring that asks for its password waits for the operator; one that never answers
// must not keep the sign-in waiting for ever.
constexpr int JOB_TIMEOUT_MS = 120'000;

// Whether a Secret Service runs, or can be started, on the session bus. No bus is looked
// for beyond the session's own: starting one here would outlive the program.
bool secret_service_available() {
    const bool bus_known =
        !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
    if (!bus_known)
        return false;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(SECRET_SERVICE).value() ||
           bus.interface()->activatableServiceNames().value().contains(SECRET_SERVICE);
}

// Runs a keyring job to its end. The jobs answer through the event loop; only timers and
// queued calls run meanwhile, not the operator's input.
void run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(JOB_TIMEOUT_MS, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (job.error() != QKeychain::NoError)
        throw DataProtectionError("Keyring: " + job.errorString().toStdString());
}

// Keeps the secret in the desktop's keyring (the Secret Service, through QtKeychain) and
// hands out the name of its entry in place of protected bytes.
class KeychainDataProtector final : public DataProtector {
public:
    explicit KeychainDataProtector(QString entry) : m_entry(std::move(entry)) {}

    QByteArray protect(const QByteArray& data, const QString&) const override {
        require_secret_service();
        QKeychain::WritePasswordJob job(SERVICE);
        job.setKey(m_entry);
        job.setBinaryData(data);
        run(job);
        return m_entry.toUtf8();
    }

    QByteArray unprotect(const QByteArray& reference) const override {
        // Only this program's own entry: a file must not point at another secret.
        if (QString::fromUtf8(reference) != m_entry)
            throw DataProtectionError("The keyring entry belongs to another data folder.");
        require_secret_service();
        QKeychain::ReadPasswordJob job(SERVICE);
        job.setKey(m_entry);
        run(job);
        return job.binaryData();
    }

    bool keeps_secret_elsewhere() const override { return true; }
    QString name() const override { return QStringLiteral("the Secret Service keyring"); }

private:
    static void require_secret_service() {
        if (!secret_service_available())
            throw SecretStoreUnavailableError("No Secret Service on the session bus.");
    }

    QString m_entry;
};

} // namespace

std::shared_ptr<const DataProtector> platform_data_protector(const QString& scope) {
    // One entry per data folder, so that a second data folder (the sandbox's) keeps its own.
    QString entry = QStringLiteral("vk_access_token");
    if (!scope.isEmpty())
        entry += QLatin1Char(' ') + scope;
    return std::make_shared<const KeychainDataProtector>(entry);
}
