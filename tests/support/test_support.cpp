#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

namespace test_support {

namespace {

bool answer_box(QMessageBox* box, QMessageBox::StandardButton button, ModalSeen& seen) {
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    if (QAbstractButton* b = box->button(button)) {
        b->click();
    } else {
        box->done(button);
    }
    seen.answered = true;
    return true;
}

bool answer_dialog(QDialog* dialog, QMessageBox::StandardButton button, ModalSeen& seen) {
    seen.title = dialog->windowTitle();
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (buttons) {
        const auto wanted = static_cast<QDialogButtonBox::StandardButton>(button);
        if (QAbstractButton* b = buttons->button(wanted)) {
            b->click();
            seen.answered = true;
            return true;
        }
    }
    dialog->reject();
    seen.answered = true;
    return true;
}

void poll(const std::shared_ptr<ModalSeen>& seen, QMessageBox::StandardButton button, int tries) {
    QWidget* modal = QApplication::activeModalWidget();
    bool done = false;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        done = answer_box(box, button, *seen);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        done = answer_dialog(dialog, button, *seen);
    }
    if (!done && tries > 0) {
        QTimer::singleShot(5, [seen, button, tries] { poll(seen, button, tries - 1); });
    }
}

} // namespace

std::shared_ptr<ModalSeen> answer_next_modal(QMessageBox::StandardButton button) {
    auto seen = std::make_shared<ModalSeen>();
    // Gives up after about 10 s so a test that shows no box does not hang.
    QTimer::singleShot(0, [seen, button] { poll(seen, button, 2000); });
    return seen;
}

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

bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace test_support
