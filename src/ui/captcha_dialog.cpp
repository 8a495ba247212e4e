#include "captcha_dialog.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// VK's pictures are a few hundred pixels wide; anything larger is shown scaled down.
constexpr int MAX_PICTURE_WIDTH = 400;
constexpr int MAX_PICTURE_HEIGHT = 200;

} // namespace

CaptchaDialog::CaptchaDialog(const QByteArray& picture, const QString& why_no_picture,
                             QWidget* parent)
    : QDialog(parent), m_key(new QLineEdit(this)),
      m_send(new QPushButton(QStringLiteral("Отправить"), this)) {
    setObjectName(QStringLiteral("captcha_dialog"));
    setWindowTitle(QStringLiteral("Проверка VK"));
    auto* layout = new QVBoxLayout(this);

    auto* text = new QLabel(QStringLiteral("VK просит подтвердить, что действия выполняет "
                                           "человек. Введите символы с картинки, и операция "
                                           "продолжится."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("captcha_picture"));
    image->setAlignment(Qt::AlignCenter);
    // Decoded as an image only: the bytes come from outside.
    QImage decoded;
    if (!picture.isEmpty() && decoded.loadFromData(picture)) {
        if (decoded.width() > MAX_PICTURE_WIDTH || decoded.height() > MAX_PICTURE_HEIGHT)
            decoded = decoded.scaled(MAX_PICTURE_WIDTH, MAX_PICTURE_HEIGHT, Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
        image->setPixmap(QPixmap::fromImage(decoded));
    } else {
        image->setTextFormat(Qt::PlainText);
        image->setText(
            QStringLiteral("Картинку не удалось показать: ") +
            (why_no_picture.isEmpty() ? QStringLiteral("это не изображение") : why_no_picture));
    }
    layout->addWidget(image);

    m_key->setObjectName(QStringLiteral("captcha_key_edit"));
    m_key->setPlaceholderText(QStringLiteral("Символы с картинки"));
    m_key->setMaxLength(64);
    layout->addWidget(m_key);

    auto* buttons = new QDialogButtonBox(this);
    m_send->setObjectName(QStringLiteral("captcha_send_btn"));
    m_send->setDefault(true);
    m_send->setEnabled(false);
    auto* stop = new QPushButton(QStringLiteral("Остановить операцию"), this);
    stop->setObjectName(QStringLiteral("captcha_stop_btn"));
    stop->setAutoDefault(false);
    buttons->addButton(m_send, QDialogButtonBox::AcceptRole);
    buttons->addButton(stop, QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(m_key, &QLineEdit::textChanged, this,
            [this](const QString& key) { m_send->setEnabled(!key.trimmed().isEmpty()); });
    connect(m_send, &QPushButton::clicked, this, [this] {
        m_answered = true;
        emit answered(m_key->text().trimmed());
        accept();
    });
    connect(stop, &QPushButton::clicked, this, &CaptchaDialog::reject);
    m_key->setFocus();
}

void CaptchaDialog::reject() {
    if (!m_answered)
        emit stop_requested();
    QDialog::reject();
}
