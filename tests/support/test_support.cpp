#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace test_support {

QStringList read_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList log_messages(const QString& log_file, const QString& level, const QString& context) {
    const QString marker = QStringLiteral("] [%1] %2: ").arg(level, context);
    QStringList messages;
    for (const QString& line : read_lines(log_file)) {
        if (const qsizetype at = line.indexOf(marker); at >= 0)
            messages.append(line.mid(at + marker.size()));
    }
    return messages;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

bool use_offscreen_screen(const QString& folder, QSize size) {
    const QString config = QDir(folder).filePath(QStringLiteral("screens.json"));
    if (!write_file(config, QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0,
        "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                                .arg(size.width())
                                .arg(size.height())
                                .toUtf8()))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    return true;
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace test_support
