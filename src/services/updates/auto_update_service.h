#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <stdexcept>

class ZipArchive;

// A refused or failed update step; what() is the text shown to the operator.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns a found release into files an applier can install, and starts the applier. Every
// operation blocks the calling thread and throws an exception whose what() is the text to
// show: UpdateError, UnsafeArchiveError, ZipError, or the HTTP client's and file errors.
class AutoUpdateService {
public:
    AutoUpdateService() = delete;

    struct PreparedUpdate {
        QString work_dir;
        QString source_dir;
    };

    // What a caller may watch while an update is prepared; called on the preparing thread.
    struct Observer {
        enum class Stage { Verifying, Extracting };
        std::function<void(const QString& work_dir)> work_dir_created;
        std::function<void(qint64 received, qint64 total)> download_progress;
        std::function<void(Stage)> stage_started;
    };

    // Downloads, verifies and unpacks into a new owner-only work directory; one whose
    // preparation failed is removed again.
    static PreparedUpdate prepare_update(const QString& download_url,
                                         const QString& checksum_url = {},
                                         const QString& download_name = {},
                                         const Observer& observer = {});

    static void download_update_archive(const QString& download_url,
                                        const QString& destination_path,
                                        const std::function<void(qint64, qint64)>& progress = {});
    static QString download_update_text(const QString& url);
    static QString sha256_file(const QString& path);
    static QString extract_sha256_from_text(const QString& checksum_text,
                                            const QString& target_file_name);
    static void verify_update_checksum(const QString& zip_path, const QString& checksum_url,
                                       const QString& download_name);
    static void _safe_extract_zip(const ZipArchive& archive, const QString& destination_dir);
    static QString locate_extracted_root(const QString& extracted_dir);

    // The GUI updater's arguments after its program path.
    static QStringList gui_updater_arguments(const QString& app_exe, const QString& source_dir,
                                             const QString& work_dir, qint64 target_pid,
                                             const QString& version = {});
    // Finishes what an earlier update left to finish, then starts the updater; a work
    // directory it could not hand over is removed.
    static void launch_gui_updater(const QString& app_exe, const QString& source_dir,
                                   const QString& work_dir, qint64 target_pid,
                                   const QString& version = {});

    // The script applier: quillmar_apply_update.cmd in the temporary directory.
    static QByteArray update_script_text(const QString& app_dir, const QString& source_dir,
                                         const QString& exe_name, qint64 target_pid);
    static QString build_update_script(const QString& app_dir, const QString& source_dir,
                                       const QString& exe_name, qint64 target_pid);
    static void launch_update_script(const QString& script_path, const QString& work_dir);

private:
    static PreparedUpdate prepare_in(const QString& work_dir, const QString& download_url,
                                     const QString& checksum_url, const QString& download_name,
                                     const Observer& observer);
};
