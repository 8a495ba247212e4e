#pragma once

#include <QObject>
#include <QString>

// The window's long jobs (chat load, link resolution, a bulk command from its name look-up
// through its confirmation to its run's end, reading where users are, preparing an update
// package) pass this one gate: one job at a time, and the window's controls come back only
// when it ends.
class JobGate : public QObject {
    Q_OBJECT

public:
    enum class Job {
        None,
        ChatLoad,
        LinkResolution,
        BulkCommand,
        MembershipSurvey,
        UpdatePackage,
        Reconciliation
    };

    using QObject::QObject;

    // Takes the gate for `job`; false when another job holds it.
    bool try_begin(Job job);
    // Gives the gate back; only the job that holds it can.
    void end(Job job);
    bool busy() const { return m_current != Job::None; }
    Job current() const { return m_current; }
    // What the operator is told when a job is asked for while another holds the gate.
    static QString busy_text();

signals:
    // The gate was taken (true) or given back (false).
    void busy_changed(bool busy);

private:
    Job m_current = Job::None;
};
