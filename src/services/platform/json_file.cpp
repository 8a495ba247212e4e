#include "json_file.h"

#include "errors.h"

#include <QFile>
#include <QJsonDocument>

QJsonObject read_json_object_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString().toStdString());
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        throw FileError(QStringLiteral("not valid JSON: %1 (offset %2)")
                            .arg(parse_error.errorString())
                            .arg(parse_error.offset)
                            .toStdString());
    if (!document.isObject())
        throw FileError("the file does not hold a JSON object");
    return document.object();
}
