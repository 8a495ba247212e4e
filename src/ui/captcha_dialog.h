#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// "Проверка VK": VK's captcha picture, a field for what it shows, "Отправить" and
// "Остановить операцию". Closing it any other way is a stop too: a run must not go on
// unanswered.
class CaptchaDialog : public QDialog {
    Q_OBJECT

public:
    // picture: the image's bytes; empty, with why_no_picture, when it could not be fetched.
    CaptchaDialog(const QByteArray& picture, const QString& why_no_picture,
                  QWidget* parent = nullptr);

signals:
    void answered(const QString& key);
    void stop_requested();

protected:
    void reject() override;

private:
    QLineEdit* m_key;
    QPushButton* m_send;
    bool m_answered = false;
};
