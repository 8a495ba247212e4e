#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace test_support {

// What a message box showed before the test answered it.
struct ModalSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Every line of a text file, without line breaks; empty when the file is missing.
QStringList read_lines(const QString& path);

// Creates a file with the given bytes (and any missing parent folders). Returns success.
bool write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

} // namespace test_support
