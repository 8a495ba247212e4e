#include "update_package_dialog.h"

#include "worker_thread.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>

namespace {

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1);
}

} // namespace

UpdatePackageDialog::Outcome UpdatePackageDialog::run(const QString& download_url,
                                                      const QString& version,
                                                      const QString& checksum_url,
                                                      const QString& download_name) {
    QProgressDialog dialog(m_parent);
    dialog.setWindowTitle(QStringLiteral("Автообновление"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setCancelButtonText(QStringLiteral("Отмена"));
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.setRange(0, 0);
    dialog.setLabelText(QStringLiteral("Загрузка обновления %1...").arg(version));

    QEventLoop loop;
    WorkerThread worker;
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        worker.request_stop();
        dialog.setLabelText(QStringLiteral("Отмена..."));
    });

    QPointer<QProgressDialog> target(&dialog);
    const auto post = [target](auto change) {
        QMetaObject::invokeMethod(
            target.data(),
            [target, change] {
                if (target)
                    change(*target);
            },
            Qt::QueuedConnection);
    };
    AutoUpdateService::Observer observer;
    observer.work_dir_created = [this, post](const QString& dir) {
        post([this, dir](QProgressDialog&) { m_work_dir = dir; });
    };
    observer.download_progress = [post, version](qint64 received, qint64 total) {
        post([=](QProgressDialog& d) {
            if (d.wasCanceled())
                return;
            d.setLabelText(QStringLiteral("Загрузка обновления %1: %2 из %3 МБ")
                               .arg(version, megabytes(received),
                                    total > 0 ? megabytes(total) : QStringLiteral("?")));
            d.setRange(0, total > 0 ? 1000 : 0);
            // Last: a modal dialog's setValue runs the event loop, which may apply newer
            // progress before this call returns; nothing of this older one may follow it.
            if (total > 0)
                d.setValue(int(received * 1000 / total));
        });
    };
    observer.stage_started = [post](AutoUpdateService::Observer::Stage stage) {
        post([stage](QProgressDialog& d) {
            if (d.wasCanceled())
                return;
            d.setRange(0, 0);
            d.setLabelText(stage == AutoUpdateService::Observer::Stage::Verifying
                               ? QStringLiteral("Проверка SHA256...")
                               : QStringLiteral("Распаковка..."));
        });
    };

    Outcome outcome = Outcome::Failed;
    worker.start([&, observer](const std::atomic<bool>& stop_requested) {
        AutoUpdateService::PreparedUpdate prepared;
        std::exception_ptr failure;
        try {
            prepared = AutoUpdateService::prepare_update(download_url, checksum_url, download_name,
                                                         observer);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        const bool cancelled = stop_requested.load();
        QMetaObject::invokeMethod(
            &loop,
            [&, prepared, failure, cancelled] {
                m_prepared = prepared;
                m_failure = failure;
                outcome = cancelled ? Outcome::Cancelled
                                    : (failure ? Outcome::Failed : Outcome::Prepared);
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    dialog.show();
    loop.exec();
    return outcome;
}
