#pragma once

#include <QJsonObject>
#include <QString>

// The JSON object a small file holds. Throws FileError with a readable text when the file
// cannot be read, is not JSON, or holds another kind of value.
QJsonObject read_json_object_file(const QString& path);
