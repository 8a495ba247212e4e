#include "vu_zidu_vevuvuv.h"

#include "bulk_commands.h"
#include "chat_tabs.h"
#include "job_gate.h"
#include "session.h"
#include "sign_in_controller.h"
#include "unfinished_run.h"
#include "update_prompt.h"
#include "user_targets.h"
#include "window_placement.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

VuZiduVevuvuv::VuZiduVevuvuv(Session& session) : m_session(session) {
    setWindowTitle(QStringLiteral("Quillmar Chat Manager"));
    setGeometry(initial_window_geometry(screen()->availableGeometry()));
    init_ui();
    // A run of an earlier start that never ended: its report is offered until the next run
    // starts.
    unfinished_run_label->setVisible(!m_session.unfinished_run().report_path().isEmpty());
    // Where the operator left the window; a position off every screen is moved back by Qt.
    if (const QByteArray& geometry = m_session.settings().window_geometry; !geometry.isEmpty())
        restoreGeometry(geometry);

    _wire_session();
    _wire_commands();
    set_ui_state(false);
    m_session.start();
}

// Also when closeEvent never ran: nothing running may report to a dead window.
VuZiduVevuvuv::~VuZiduVevuvuv() {
    m_session.bulk().end_for_close(false);
    m_session.shut_down();
    for (QObject* reporter : std::initializer_list<QObject*>{
             &m_session, &m_session.sign_in(), &m_session.targets(), &m_session.bulk(),
             &m_session.updates(), static_cast<QObject*>(qApp)})
        reporter->disconnect(this);
    // A job cut short here never reports back: its wait cursor goes now.
    if (m_session.gate().busy())
        QApplication::restoreOverrideCursor();
}

void VuZiduVevuvuv::_wire_session() {
    connect(&m_session, &Session::status_text, status_label, &QLabel::setText);
    connect(&m_session, &Session::busy_changed, this, [this](bool busy) { _set_busy(busy); });
    UnfinishedRun& unfinished = m_session.unfinished_run();
    connect(&unfinished, &UnfinishedRun::changed, this, &VuZiduVevuvuv::_show_unfinished_run);
    connect(unfinished_check_btn, &QPushButton::clicked, &unfinished, &UnfinishedRun::check);

    SignInController& sign_in = m_session.sign_in();
    connect(&sign_in, &SignInController::token_shown, token_input, &QLineEdit::setText);
    connect(&sign_in, &SignInController::countdown_text, token_timer_label, &QLabel::setText);
    connect(&sign_in, &SignInController::attempt_running_changed, this, [this](bool running) {
        _set_auth_ui_state(running);
        if (!running)
            set_ui_state(m_session.sign_in().is_signed_in());
    });
    connect(&sign_in, &SignInController::signed_in, this, [this] {
        instructions_toggle->setChecked(false);
        set_ui_state(true);
    });
    connect(&sign_in, &SignInController::signed_out, this, [this] {
        instructions_toggle->setChecked(true);
        set_ui_state(false);
    });
    // While the sign-in window is open the same button ends it.
    connect(auth_btn, &QPushButton::clicked, this, [this] {
        if (m_session.sign_in().attempt_running())
            m_session.sign_in().cancel_auth();
        else
            m_session.sign_in().start_auth(false);
    });
    connect(logout_action, &QAction::triggered, &sign_in, &SignInController::logout_and_clear);

    connect(&m_session, &Session::chat_load_started, m_chat_tabs, &ChatTabs::clear_keeping_ticks);
    connect(&m_session, &Session::chats_loaded, this, [this](const QList<ChatRecord>& chats) {
        _show_loaded_chats(int(chats.size()), m_chat_tabs->set_chats(chats));
    });
    connect(&m_session, &Session::chat_load_failed, this, [this] { set_ui_state(false); });

    UpdatePrompt& updates = m_session.updates();
    connect(&updates, &UpdatePrompt::checking_changed, check_updates_action,
            [this](bool checking) { check_updates_action->setEnabled(!checking); });
    connect(&updates, &UpdatePrompt::quit_requested, this, &QWidget::close);
    connect(check_updates_action, &QAction::triggered, &updates,
            [&updates] { updates.check_for_updates(false); });
}

QPushButton* VuZiduVevuvuv::_button_of(const QString& action_type) const {
    if (action_type == QLatin1String("remove"))
        return remove_user_btn;
    if (action_type == QLatin1String("add"))
        return add_user_btn;
    return nullptr;
}

void VuZiduVevuvuv::closeEvent(QCloseEvent* event) {
    if (!m_session.bulk().end_for_close(true)) {
        event->ignore();
        return;
    }
    m_session.shut_down();
    m_session.keep_window_geometry(saveGeometry());
    QMainWindow::closeEvent(event);
}
