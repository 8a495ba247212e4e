#include "token_poller.h"

#include "errors.h"
#include "extract_token.h"
#include "json_writer.h"
#include "private_file.h"

#include <QDebug>
#include <QTimer>
#include <QWidget>

TokenPoller::TokenPoller(QWidget* window, std::function<QString()> current_address,
                         QString output_path, Scheduler scheduler)
    : m_window(window), m_current_address(std::move(current_address)),
      m_output_path(std::move(output_path)), m_scheduler(std::move(scheduler)) {
    if (!m_scheduler) {
        m_scheduler = [this](Delay delay, std::function<void()> poll) {
            QTimer::singleShot(delay, this, std::move(poll));
        };
    }
}

void TokenPoller::on_page_loaded() {
    schedule_poll();
}

void TokenPoller::schedule_poll() {
    m_scheduler(POLL_INTERVAL, [this] { poll(); });
}

void TokenPoller::poll() {
    if (m_result_written || !m_window || !m_window->isVisible())
        return;
    const QString address = m_current_address();
    if (!address.isEmpty()) {
        const ExtractedToken found = extract_token(address);
        if (found.token) {
            // A failed write ends this sequence only; the window stays open for others.
            if (write_result(*found.token, found.expires_in)) {
                m_result_written = true;
                m_window->close();
            }
            return;
        }
    }
    schedule_poll();
}

bool TokenPoller::write_result(const QString& token, qint64 expires_in) const {
    try {
        write_private_file(m_output_path,
                           json_writer::compact({{QStringLiteral("token"), token},
                                                 {QStringLiteral("expires_in"), expires_in}}));
        return true;
    } catch (const FileError& error) {
        qWarning().noquote() << QString::fromUtf8(error.what());
        return false;
    }
}
