#include "dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

MultiLinkDialog::MultiLinkDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Ввод нескольких ссылок"));
    setMinimumSize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Вставьте ссылки на страницы VK, каждая с новой строки:"), this));

    links_text_edit = new QPlainTextEdit(this);
    layout->addWidget(links_text_edit);

    auto* buttons = new QDialogButtonBox(this);
    // Cyrillic О and К.
    buttons->addButton(QStringLiteral("\u041E\u041A"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList MultiLinkDialog::get_links() const {
    QStringList links;
    const QStringList lines = links_text_edit->toPlainText().trimmed().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString link = line.trimmed();
        if (!link.isEmpty())
            links.append(link);
    }
    return links;
}
