#include "captcha_page.h"

#include "app_paths.h"
#include "auth_child_outcome.h"
#include "auth_child_protocol.h"
#include "json_file.h"
#include "web_view_child.h"

#include <QFile>
#include <QJsonObject>

namespace {

constexpr qsizetype MESSAGE_MAX_CHARS = 300;

// The token of the child's result file, which then goes: it must not stay on disk.
QString take_success_token(const QString& path) {
    QString token;
    try {
        token = read_json_object_file(path)
                    .value(QString::fromLatin1(auth_child::SUCCESS_TOKEN_MEMBER))
                    .toString();
    } catch (const std::exception&) {
        // No file, or not the child's: no token.
    }
    QFile::remove(path);
    return token;
}

} // namespace

CaptchaPage::CaptchaPage(WebViewCommand command, QObject* parent)
    : QObject(parent), m_command(std::move(command)) {
    // A token a crash left behind is no use to anyone and must not stay on disk.
    QFile::remove(CAPTCHA_RESULT_FILE());
}

CaptchaPage::~CaptchaPage() {
    shut_down();
}

void CaptchaPage::open(const QString& page_url) {
    close();
    const QString result_path = CAPTCHA_RESULT_FILE();
    // An earlier page's file is never taken for this one's.
    QFile::remove(result_path);
    const auto [program, arguments] = m_command(page_url, result_path);
    auto* process = new QProcess(this);
    process->setStandardOutputFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, &CaptchaPage::_on_finished);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            _on_start_failed();
    });
    m_process = process;
    process->start(program, arguments);
}

void CaptchaPage::close() {
    _end(web_view_child::end);
}

void CaptchaPage::shut_down() {
    _end(web_view_child::end_now);
}

void CaptchaPage::_end(void (*ending)(QProcess*)) {
    if (!m_process)
        return;
    QProcess* process = m_process;
    _let_go();
    ending(process);
}

void CaptchaPage::_let_go() {
    QProcess* process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QFile::remove(CAPTCHA_RESULT_FILE());
}

void CaptchaPage::_on_start_failed() {
    const QString reason =
        QStringLiteral("Окно проверки VK не запустилось: ") + m_process->errorString();
    _let_go();
    emit failed(reason);
}

void CaptchaPage::_on_finished(int exit_code, QProcess::ExitStatus exit_status) {
    const QString result_path = CAPTCHA_RESULT_FILE();
    const bool normal = exit_status == QProcess::NormalExit;
    const QString token = normal && exit_code == 0 ? take_success_token(result_path) : QString();
    const QString detail = normal && exit_code == auth_child::NO_CONNECTION
                               ? read_child_reason(result_path)
                               : QString();
    const QString message = _child_message();
    _let_go();
    if (!normal) {
        emit failed(QStringLiteral("Окно проверки VK завершилось аварийно."));
    } else if (exit_code == 0 && !token.isEmpty()) {
        emit solved(token);
    } else if (exit_code == 0 || exit_code == auth_child::CANCELLED) {
        emit closed();
    } else if (exit_code == auth_child::NO_CONNECTION) {
        emit failed(QStringLiteral("Страница проверки VK не загрузилась: ") +
                    (detail.isEmpty() ? QStringLiteral("причина неизвестна") : detail) + u'.');
    } else if (!message.isEmpty()) {
        emit failed(message);
    } else if (exit_code == auth_child::BAD_ARGUMENTS) {
        emit failed(QStringLiteral("Окно проверки VK не открыло страницу: VK дал адрес, который "
                                   "не является защищённой (https) страницей."));
    } else {
        emit failed(
            QStringLiteral("Окно проверки VK завершилось с ошибкой (код %1).").arg(exit_code));
    }
}

QString CaptchaPage::_child_message() const {
    const QStringList lines =
        QString::fromLocal8Bit(m_process->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    // The module's loader says why in one line of its own, before the web engine says
    // anything.
    for (const QString& line : lines) {
        if (line.startsWith(u"Окно проверки VK"))
            return printable_line(line, MESSAGE_MAX_CHARS);
    }
    return {};
}
