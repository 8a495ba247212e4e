#include "bulk_result_box.h"

#include "bulk_texts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>

namespace {

// Empty text on success, else why the file could not be written.
QString save_lines(const QString& path, const QStringList& lines) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    for (const QString& line : lines) {
        if (file.write((line + QLatin1Char('\n')).toUtf8()) < 0)
            return file.errorString();
    }
    return file.commit() ? QString() : file.errorString();
}

} // namespace

void show_bulk_result_box(QWidget* parent, const QString& title, const BulkActionResult& result) {
    QMessageBox box(QMessageBox::Information, title, bulk_texts::result_summary(result),
                    QMessageBox::Ok, parent);
    box.setDetailedText(result.results.join(QLatin1Char('\n')));
    QPushButton* save = box.addButton(QStringLiteral("Сохранить…"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);

    // Any button closes a message box: saving shows it again until it is closed otherwise.
    for (;;) {
        box.exec();
        if (box.clickedButton() != save)
            return;
        const QString path = QFileDialog::getSaveFileName(
            parent, QStringLiteral("Сохранить результаты"), QStringLiteral("results.txt"),
            QStringLiteral("Текстовые файлы (*.txt)"));
        if (path.isEmpty())
            continue;
        if (const QString error = save_lines(path, result.results); !error.isEmpty())
            QMessageBox::warning(parent, QStringLiteral("Ошибка"),
                                 QStringLiteral("Не удалось сохранить файл: ") + error);
    }
}
