#pragma once

#include "message_boxes.h"
#include "vk_service.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class EventLog;
class JobGate;
class LinkResolver;
class QTimer;
class SignInController;
struct LinkResolution;

// The box that lists the links that named no user, each line a link and why.
BoxMessage failed_links_message(const QStringList& failed_lines);

// The users a bulk command acts on: the link field's countdown, the list dialog's outcome
// and the resolution of links into user ids, which runs as one of the gate's jobs. Knows the
// link field by what the window tells it (its text, its focus) and sets it by signals.
class UserTargets : public QObject {
    Q_OBJECT

public:
    UserTargets(MessageBoxes& boxes, const SignInController& sign_in, JobGate& gate,
                const EventLog& log, VkService::Sleeper sleeper, QObject* parent = nullptr);
    ~UserTargets() override;

    // The people the links named, each once, in the order of their first link.
    const QList<qint64>& user_ids_to_process() const { return m_user_ids; }
    // Forgets the targets and empties the field quietly (signed out).
    void clear();
    // Empties the field as an ordinary edit and forgets the targets (after a finished run).
    void clear_after_run();

    // The operator changed the field's text; typed while it had the focus, it is resolved a
    // moment after the last key.
    void on_vk_url_input_changed(const QString& text);
    void set_field_focused(bool focused) { m_field_focused = focused; }
    void resolve_single_user_id_from_input();
    // The links the list dialog gave, blank lines dropped.
    void take_links_list(const QStringList& links);
    // Resolves the links as one job of the gate; the outcome is applied when it ends.
    void _process_links_list(const QStringList& links_list);
    // Sets the field without starting the countdown.
    void _set_vk_url_input_text(const QString& text);

    // When text typed into the field still waits for its countdown: resolves it at once,
    // calls `then` once the outcome has been applied, and returns true. Else false.
    bool defer_until_resolved(std::function<void()> then);
    // Stops a resolution in flight (sign-out, closing); it never reports back.
    void stop();

signals:
    void status_text(const QString& text);
    // The field's text is to be `text`: quietly (no countdown), or as an ordinary edit.
    void field_text(const QString& text, bool quietly);
    // A VK error that may need a new sign-in.
    void relogin_needed(const QString& context, const VkApiError& error,
                        const QString& action_name);
    // The targets changed: the action buttons follow them.
    void targets_changed();
    // A link typed into the field named no user: said under the field while the operator
    // types (a box would swallow the next keys); empty once the text changes.
    void link_error(const QString& text);

private:
    void _on_links_resolved(const LinkResolution& resolution);
    void _run_after_resolution();

    MessageBoxes& m_boxes;
    const SignInController& m_sign_in;
    JobGate& m_gate;
    const EventLog& m_log;
    VkService::Sleeper m_sleeper;
    QTimer* m_resolve_timer;
    LinkResolver* m_resolver;
    QList<qint64> m_user_ids;
    QString m_field_text;
    bool m_field_focused = false;
    // The resolution under way is of text the operator was typing into the field.
    bool m_typing = false;
    std::function<void()> m_after_resolution;
};
