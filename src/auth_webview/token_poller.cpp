#include "token_poller.h"

#include "auth_child_protocol.h"
#include "errors.h"
#include "extract_token.h"
#include "json_writer.h"
#include "private_file.h"

#include <QDebug>
#include <QTimer>
#include <QWidget>

namespace {

QByteArray reason_json(const QString& reason) {
    return json_writer::compact({{QString::fromLatin1(auth_child::REASON_MEMBER), reason}});
}

} // namespace

TokenPoller::TokenPoller(QWidget* window, std::function<QString()> current_address,
                         QString output_path, std::function<bool()> parent_alive,
                         Scheduler scheduler, Rules rules)
    : m_window(window), m_current_address(std::move(current_address)),
      m_output_path(std::move(output_path)), m_parent_alive(std::move(parent_alive)),
      m_scheduler(std::move(scheduler)), m_rules(std::move(rules)),
      m_exit_code(m_rules.unanswered_exit_code) {
    if (!m_scheduler) {
        m_scheduler = [this](Delay delay, std::function<void()> poll) {
            QTimer::singleShot(delay, this, std::move(poll));
        };
    }
}

TokenPoller::Rules TokenPoller::sign_in_rules() {
    return {[](const QString& address) -> std::optional<Ending> {
                if (const ExtractedToken found = extract_token(address); found.token)
                    return Ending{0, json_writer::compact(
                                         {{QStringLiteral("token"), *found.token},
                                          {QStringLiteral("expires_in"), found.expires_in}})};
                if (const std::optional<SignInRefusal> refusal = extract_refusal(address)) {
                    if (refusal->cancelled())
                        return Ending{auth_child::CANCELLED, std::nullopt};
                    return Ending{auth_child::REFUSED, reason_json(refusal->text())};
                }
                return std::nullopt;
            },
            0};
}

void TokenPoller::on_page_loaded() {
    schedule_poll();
}

void TokenPoller::on_load_failed(const QString& detail) {
    if (m_finished || !m_window || !m_window->isVisible() || settle_from_address())
        return;
    write(reason_json(detail));
    finish(auth_child::NO_CONNECTION);
}

void TokenPoller::settle(const Ending& ending) {
    if (m_finished || !m_window || !m_window->isVisible())
        return;
    // A failed write ends this sequence only; the window stays open for others.
    if (ending.result && !write(*ending.result) && ending.exit_code == 0)
        return;
    finish(ending.exit_code);
}

void TokenPoller::schedule_poll() {
    m_scheduler(POLL_INTERVAL, [this] { poll(); });
}

void TokenPoller::poll() {
    if (m_finished || !m_window || !m_window->isVisible())
        return;
    if (!settle_from_address())
        schedule_poll();
}

bool TokenPoller::settle_from_address() {
    const QString address = m_current_address();
    if (address.isEmpty())
        return false;
    const std::optional<Ending> ending = m_rules.read_address(address);
    if (!ending)
        return false;
    settle(*ending);
    return true;
}

bool TokenPoller::write(const QByteArray& json) const {
    // No one is left to read or remove the file: a token would stay on disk in the clear.
    if (!m_parent_alive())
        return true;
    try {
        write_private_file(m_output_path, json);
        return true;
    } catch (const FileError& error) {
        qWarning().noquote() << QString::fromUtf8(error.what());
        return false;
    }
}

void TokenPoller::finish(int exit_code) {
    m_finished = true;
    m_exit_code = exit_code;
    if (m_window)
        m_window->close();
}
