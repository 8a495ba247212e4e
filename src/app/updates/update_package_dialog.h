#pragma once

#include "auto_update_service.h"

#include <QString>
#include <exception>

class QWidget;

// Prepares a release's update package (download, SHA-256 check, unpacking) on a worker
// thread while a modal progress dialog shows how far it got; "Отмена" aborts the transfer.
// The window stays responsive and repaints throughout.
class UpdatePackageDialog {
public:
    enum class Outcome { Prepared, Cancelled, Failed };

    explicit UpdatePackageDialog(QWidget* parent) : m_parent(parent) {}

    Outcome run(const QString& download_url, const QString& version, const QString& checksum_url,
                const QString& download_name);

    const AutoUpdateService::PreparedUpdate& prepared() const { return m_prepared; }
    // The work directory, once made; it is kept after a cancel or a failure.
    const QString& work_dir() const { return m_work_dir; }
    // Why the preparation failed; set when run() gave Failed.
    std::exception_ptr failure() const { return m_failure; }

private:
    QWidget* m_parent;
    AutoUpdateService::PreparedUpdate m_prepared;
    QString m_work_dir;
    std::exception_ptr m_failure;
};
