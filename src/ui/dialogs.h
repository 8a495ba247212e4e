#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

// Asks for several profile links at once, one per line.
class MultiLinkDialog : public QDialog {
    Q_OBJECT

public:
    explicit MultiLinkDialog(QWidget* parent = nullptr);

    // The lines that are not blank, trimmed, in order; repeats stay.
    QStringList get_links() const;

    QPlainTextEdit* links_text_edit = nullptr;
};
