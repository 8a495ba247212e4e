#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

namespace test_support {

// What a modal box showed before the test answered it.
struct ModalSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool answered = false;
};

// Answers the next application-modal QMessageBox or QDialog with `button` as soon as it
// shows (polled from the event loop). The returned record fills in when it is answered.
std::shared_ptr<ModalSeen> answer_next_modal(QMessageBox::StandardButton button = QMessageBox::Ok);

// Every line of a text file, without line breaks; empty when the file is missing.
QStringList read_lines(const QString& path);

// Creates a file with the given bytes (and any missing parent folders). Returns success.
bool write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

} // namespace test_support
