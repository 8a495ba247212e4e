#pragma once

#include <QLabel>

// A one-line label of plain text that never asks for more width than it is given: a text
// too long for it is cut with "…" where it ends, and the whole text is then its tooltip.
// text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The text as the label shows it at its present width.
    QString shown_text() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
