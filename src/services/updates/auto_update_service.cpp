#include "auto_update_service.h"

#include "errors.h"
#include "http_client.h"
#include "safe_zip.h"
#include "update_work_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr long kArchiveTimeoutSeconds = 60;
constexpr long kTextTimeoutSeconds = 30;
// A checksum file is a few lines; the limit keeps a misbehaving server from filling memory.
constexpr qint64 kMaxChecksumTextBytes = 16 * 1024 * 1024;
constexpr qint64 kDigestChunkBytes = 1024 * 1024;

http::Options download_options(long timeout_seconds) {
    http::Options options;
    options.connect_timeout_seconds = timeout_seconds;
    options.stall_timeout_seconds = timeout_seconds;
    options.headers = {QByteArrayLiteral("User-Agent: QuillmarManager-Updater")};
    return options;
}

} // namespace

AutoUpdateService::PreparedUpdate AutoUpdateService::prepare_update(const QString& download_url,
                                                                    const QString& checksum_url,
                                                                    const QString& download_name,
                                                                    const Observer& observer) {
    const QString work_dir = create_update_work_dir();
    if (observer.work_dir_created)
        observer.work_dir_created(work_dir);
    try {
        return prepare_in(work_dir, download_url, checksum_url, download_name, observer);
    } catch (...) {
        // Nothing needs a package that failed.
        remove_update_work_dir(work_dir, QDir::tempPath());
        throw;
    }
}

AutoUpdateService::PreparedUpdate AutoUpdateService::prepare_in(const QString& work_dir,
                                                                const QString& download_url,
                                                                const QString& checksum_url,
                                                                const QString& download_name,
                                                                const Observer& observer) {
    const QDir work(work_dir);
    const QString archive_path = work.filePath(QStringLiteral("update.zip"));
    const QString extracted_dir = work.filePath(QStringLiteral("extracted"));

    download_update_archive(download_url, archive_path, observer.download_progress);
    if (observer.stage_started)
        observer.stage_started(Observer::Stage::Verifying);
    verify_update_checksum(archive_path, checksum_url, download_name);

    if (observer.stage_started)
        observer.stage_started(Observer::Stage::Extracting);
    if (!QDir().mkpath(extracted_dir))
        throw FileError("Could not create " + extracted_dir.toStdString());
    const auto archive = ZipArchive::open(archive_path);
    _safe_extract_zip(*archive, extracted_dir);
    return {work_dir, locate_extracted_root(extracted_dir)};
}

void AutoUpdateService::download_update_archive(
    const QString& download_url, const QString& destination_path,
    const std::function<void(qint64, qint64)>& progress) {
    http::Options options = download_options(kArchiveTimeoutSeconds);
    options.progress = progress;
    http::download_to_file(download_url, destination_path, options);
}

QString AutoUpdateService::download_update_text(const QString& url) {
    http::Options options = download_options(kTextTimeoutSeconds);
    options.max_body_bytes = kMaxChecksumTextBytes;
    return QString::fromUtf8(http::get(url, options).body);
}

QString AutoUpdateService::sha256_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("Could not read " + path.toStdString() + ": " +
                        file.errorString().toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(kDigestChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw FileError("Could not read " + path.toStdString() + ": " +
                            file.errorString().toStdString());
        if (got == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString AutoUpdateService::extract_sha256_from_text(const QString& checksum_text,
                                                    const QString& target_file_name) {
    static const QRegularExpression digest_pattern(QStringLiteral("\\b([A-Fa-f0-9]{64})\\b"));
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    const QString target = target_file_name.trimmed().toLower();
    const QString last_component = target.section(separator, -1);

    for (const QString& raw_line : checksum_text.split(line_break)) {
        const QString line = raw_line.trimmed();
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = digest_pattern.match(line);
        if (!match.hasMatch())
            continue;
        const QString digest = match.captured(1).toLower();
        if (target.isEmpty())
            return digest;
        const QString lower_line = line.toLower();
        if (lower_line.contains(target) ||
            (!last_component.isEmpty() && lower_line.contains(last_component)))
            return digest;
    }
    return {};
}

void AutoUpdateService::verify_update_checksum(const QString& zip_path, const QString& checksum_url,
                                               const QString& download_name) {
    if (checksum_url.isEmpty())
        throw UpdateError("В релизе нет файла SHA256. Автообновление остановлено.");
    const QString checksum_text = download_update_text(checksum_url);
    const QString target = download_name.isEmpty() ? QFileInfo(zip_path).fileName() : download_name;
    const QString expected = extract_sha256_from_text(checksum_text, target);
    if (expected.isEmpty())
        throw UpdateError("Не удалось найти SHA256 для архива обновления.");
    if (sha256_file(zip_path) != expected)
        throw UpdateError("SHA256 не совпадает, обновление отменено.");
}

void AutoUpdateService::_safe_extract_zip(const ZipArchive& archive,
                                          const QString& destination_dir) {
    archive.extract_to(destination_dir);
}

QString AutoUpdateService::locate_extracted_root(const QString& extracted_dir) {
    const QFileInfoList directories =
        QDir(extracted_dir)
            .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (directories.size() == 1) {
        const QString candidate = directories.first().filePath();
        if (QFileInfo::exists(QDir(candidate).filePath(QStringLiteral("QuillmarManager.exe"))))
            return candidate;
    }
    return extracted_dir;
}
