#include "chat_tabs.h"
#include "membership_survey.h"
#include "membership_window.h"
#include "session.h"
#include "user_targets.h"
#include "vu_zidu_vevuvuv.h"

#include <QPointer>

void VuZiduVevuvuv::_show_where_members() {
    MembershipSurvey& survey = m_session.membership();
    if (!survey.start(m_chat_tabs->chats(), m_session.targets().user_ids_to_process()))
        return;
    MembershipWindow::Options options;
    options.boxes = m_session.seams().boxes.get();
    auto* window = new MembershipWindow(options, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(&survey, &MembershipSurvey::progress, window, &MembershipWindow::show_progress);
    connect(&survey, &MembershipSurvey::finished, window, &MembershipWindow::show_presence);
    connect(window, &MembershipWindow::stop_requested, &survey, &MembershipSurvey::request_stop);
    // Closed while it reads: the read has no one to show it to.
    connect(window, &QObject::destroyed, &survey, [&survey] {
        if (survey.running())
            survey.request_stop();
    });
    connect(window, &MembershipWindow::tick_requested, m_chat_tabs, &ChatTabs::tick_chats);
    m_session.seams().boxes->open_window(window);
}
