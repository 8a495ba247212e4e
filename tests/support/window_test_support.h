#pragma once

// Shared pieces of the main-window tests: a private data folder and VK sandbox per test,
// a window whose authorization child is this test program acting a scripted part, and an
// answerer for the message boxes the window opens.

#include "app_paths.h"
#include "bulk_commands.h"
#include "chat_tabs.h"
#include "job_gate.h"
#include "link_resolver.h"
#include "run_results_model.h"
#include "run_results_window.h"
#include "scripted_boxes.h"
#include "session.h"
#include "sign_in_controller.h"
#include "test_support.h"
#include "update_prompt.h"
#include "user_targets.h"
#include "vk_sandbox.h"
#include "vu_zidu_vevuvuv.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace window_test {

// What the stand-in authorization child does (read by the child from its environment):
//   "exit:N"       ends with exit code N and writes nothing;
//   "exit:N:TEXT"  writes TEXT to the result path, then ends with exit code N;
//   "crash"        aborts;
//   "result:TEXT"  writes TEXT to the result path and ends with 0;
//   "fail:N:TEXT"  writes TEXT to the result path and ends with N (a failure with its reason);
//   "hold:PATH"    waits until PATH exists (30 s at most), then ends with 0 and writes nothing;
//                  asked to terminate meanwhile, it ends with 0 as the real child's window does
//                  (PATH.holding shows that it listens for that).
// Unset: ends with 0 and writes nothing, as when the operator closes the VK window.
inline constexpr char AUTH_CHILD_SCRIPT[] = "QUILLMAR_TEST_AUTH_CHILD";

inline void script_auth_child(const QString& script) {
    qputenv(AUTH_CHILD_SCRIPT, script.toUtf8());
}

// What the stand-in child in its captcha mode does (read from its environment):
//   "solve"        writes the success_token that the sandbox's check hands out for the
//                  session of the page's address, and ends with 0;
//   "token:TEXT"   writes TEXT as the success_token and ends with 0;
//   "hold:PATH"    as for the sign-in: waits until PATH exists (asked to terminate meanwhile,
//                  it ends with 0, as the real child's window does); then it solves;
//   "exit:N", "exit:N:TEXT", "crash" as for the sign-in.
// Unset: ends with CANCELLED and writes nothing, as when the operator closes the window.
inline constexpr char CAPTCHA_CHILD_SCRIPT[] = "QUILLMAR_TEST_CAPTCHA_CHILD";
// auth_child::CANCELLED (its header is not included here: its namespace would make the
// tests' auth_child() ambiguous).
inline constexpr int CAPTCHA_WINDOW_CLOSED = 3;

inline void script_captcha_child(const QString& script) {
    qputenv(CAPTCHA_CHILD_SCRIPT, script.toUtf8());
}

// Waits until `path` exists (30 s at most); asked to terminate meanwhile, ends with 0.
inline void hold_until_exists(const QString& path) {
#ifdef Q_OS_UNIX
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
#endif
    test_support::write_file(path + QStringLiteral(".holding"), {});
    for (int waited = 0; waited < 30000 && !QFileInfo::exists(path); waited += 10)
        QThread::msleep(10);
}

inline int run_captcha_child_stand_in(const QString& url, const QString& output) {
    const QString script = QString::fromUtf8(qgetenv(CAPTCHA_CHILD_SCRIPT));
    const QString argument = script.section(QLatin1Char(':'), 1);
    const auto write_token = [&output](const QString& token) {
        return test_support::write_file(
                   output, QStringLiteral(R"({"success_token": "%1"})").arg(token).toUtf8())
                   ? 0
                   : 2;
    };
    const auto solve = [&] {
        const QString session =
            QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("session_token"));
        return write_token(vk_sandbox::Sandbox::success_token_for(session));
    };
    if (script == QLatin1String("solve"))
        return solve();
    if (script.startsWith(QLatin1String("token:")))
        return write_token(argument);
    if (script.startsWith(QLatin1String("hold:"))) {
        hold_until_exists(argument);
        return solve();
    }
    if (script.startsWith(QLatin1String("exit:"))) {
        if (script.count(QLatin1Char(':')) >= 2 &&
            !test_support::write_file(output, script.section(QLatin1Char(':'), 2).toUtf8()))
            return 2;
        return script.section(QLatin1Char(':'), 1, 1).toInt();
    }
    if (script == QLatin1String("crash"))
        std::abort();
    return CAPTCHA_WINDOW_CLOSED;
}

// Plays the web-view child when started as "<program> --auth <url> <result path>" or
// "<program> --captcha <url> <result path>"; returns its exit code then, else nothing (the
// tests run).
inline std::optional<int> run_auth_child_stand_in(int argc, char** argv) {
    if (argc >= 2 && qstrcmp(argv[1], "--captcha") == 0)
        return argc < 4 ? 1
                        : run_captcha_child_stand_in(QString::fromLocal8Bit(argv[2]),
                                                     QString::fromLocal8Bit(argv[3]));
    if (argc < 2 || qstrcmp(argv[1], "--auth") != 0)
        return std::nullopt;
    if (argc < 4)
        return 1;
    const QString script = QString::fromUtf8(qgetenv(AUTH_CHILD_SCRIPT));
    const QString argument = script.section(QLatin1Char(':'), 1);
    if (script.startsWith(QLatin1String("exit:"))) {
        const int code = script.section(QLatin1Char(':'), 1, 1).toInt();
        if (script.count(QLatin1Char(':')) >= 2 &&
            !test_support::write_file(QString::fromLocal8Bit(argv[3]),
                                      script.section(QLatin1Char(':'), 2).toUtf8()))
            return 2;
        return code;
    }
    if (script == QLatin1String("crash"))
        std::abort();
    if (script.startsWith(QLatin1String("result:")))
        return test_support::write_file(QString::fromLocal8Bit(argv[3]), argument.toUtf8()) ? 0 : 2;
    if (script.startsWith(QLatin1String("fail:"))) {
        const QString text = script.section(QLatin1Char(':'), 2);
        return test_support::write_file(QString::fromLocal8Bit(argv[3]), text.toUtf8())
                   ? argument.section(QLatin1Char(':'), 0, 0).toInt()
                   : 2;
    }
    if (script.startsWith(QLatin1String("hold:")))
        hold_until_exists(argument);
    return 0;
}

// Fails every call: as DPAPI where Windows is absent, or, with `store_missing`, as a
// system that has no store for secrets at all.
class FailingProtector : public DataProtector {
public:
    explicit FailingProtector(bool store_missing = false) : m_store_missing(store_missing) {}
    QByteArray protect(const QByteArray&, const QString&) const override { fail(); }
    QByteArray unprotect(const QByteArray&) const override { fail(); }
    QString name() const override {
        return m_store_missing ? QStringLiteral("the Secret Service keyring")
                               : QStringLiteral("DPAPI");
    }

private:
    [[noreturn]] void fail() const {
        if (m_store_missing)
            throw SecretStoreUnavailableError("no Secret Service");
        throw DataProtectionError("DPAPI is available only on Windows.");
    }
    bool m_store_missing;
};

// What a test window's seams record, and what they start instead of the sign-in child.
// Keep it alive as long as the window it made seams for.
struct WindowProbe {
    // Retry and clean-up pauses, in seconds, in order: recorded instead of slept.
    QList<double> pauses;
    // The authorization URL and result path of every child started, in order.
    QList<std::pair<QString, QString>> auth_commands;
    // The same for the captcha page's child.
    QList<std::pair<QString, QString>> captcha_commands;
    // Started instead of this test program when set (the captcha's child too).
    std::optional<QString> auth_program;
    // Answered by the MessageBoxAnswerer that lives at the time.
    std::shared_ptr<test_support::ScriptedBoxes> boxes =
        std::make_shared<test_support::ScriptedBoxes>();

    // Seams whose pauses are recorded, whose token store cannot protect tokens (the same on
    // every system, whatever keeps secrets there), whose sign-in child is this test program
    // (or auth_program), and without the start-up update check, whose report would rewrite
    // the status line in the middle of a test of another area.
    WindowSeams
    seams(std::shared_ptr<const DataProtector> protector = std::make_shared<FailingProtector>()) {
        WindowSeams seams;
        seams.sleeper = [this](double seconds) {
            pauses.append(seconds);
        };
        seams.token_protector = std::move(protector);
        seams.auth_command = [this](const QString& url, const QString& output_path) {
            auth_commands.append({url, output_path});
            auto command = VkService::build_auth_command(url, output_path);
            if (auth_program)
                command.first = *auth_program;
            return command;
        };
        seams.captcha_command = [this](const QString& url, const QString& output_path) {
            captcha_commands.append({url, output_path});
            auto command = VkService::build_captcha_command(url, output_path);
            if (auth_program)
                command.first = *auth_program;
            return command;
        };
        seams.start_up_update_check = false;
        seams.boxes = boxes;
        return seams;
    }
};

// The window's child widget or action of this object name; the test fails without one.
template <class T> T* child(const QObject& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

inline QPushButton* button(const QObject& window, const char* name) {
    return child<QPushButton>(window, name);
}
inline QAction* action(const QObject& window, const char* name) {
    return child<QAction>(window, name);
}
inline QLineEdit* line_edit(const QObject& window, const char* name) {
    return child<QLineEdit>(window, name);
}
inline QString status_text(const QObject& window) {
    return child<QLabel>(window, "status_label")->text();
}

// Answers every message box that opens while it lives, with `answer` where the box has
// that button and with its escape button otherwise, and keeps what each box showed.
class MessageBoxAnswerer : public test_support::BoxScript {
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : answer(answer) {}

    QMessageBox::StandardButton answer;
    // The buttons successive results windows are left with ("close", "retry_failed",
    // "continue"), then "close"; "open" leaves that window open to the test.
    QByteArrayList results_choices;

    int pick(const test_support::BoxSeen& box, int escape) override {
        const QString caption = answer == QMessageBox::Yes  ? QStringLiteral("Да")
                                : answer == QMessageBox::No ? QStringLiteral("Нет")
                                                            : QString();
        const qsizetype index = caption.isEmpty() ? -1 : box.buttons.indexOf(caption);
        return index < 0 ? escape : int(index);
    }

    void window_opened(QWidget* window) override {
        if (auto* results = qobject_cast<RunResultsWindow*>(window))
            answer_results(results);
    }

private:
    void answer_results(RunResultsWindow* results) {
        QStringList text;
        if (const auto* note = results->findChild<QLabel*>(QStringLiteral("run_note")))
            text.append(note->text());
        text.append(results->findChild<QLabel*>(QStringLiteral("summary"))->text());
        text.append(results->model()->result_lines());
        test_support::BoxSeen box;
        box.title = results->windowTitle();
        box.text = text.join(u'\n');
        seen.append(box);
        run_hook();
        const QByteArray name = results_choices.isEmpty() ? "close" : results_choices.takeFirst();
        if (name == "open")
            return;
        QPushButton* choice = results->findChild<QPushButton*>(QString::fromLatin1(name));
        if (!choice->isEnabled()) // offered nothing to do: the test sees no new run
            choice = results->findChild<QPushButton*>(QStringLiteral("close"));
        choice->click();
    }
};

// A data folder of its own (the real one is never touched) and a VK sandbox that the
// window's VK and OAuth addresses point at. Make it before the window. Keep it until the
// end of the run: the window's HTTP client keeps its connection to the sandbox alive, and
// stopping the sandbox waits that idle connection out, while at the end of the run the
// server has long closed it.
class WindowTestEnvironment {
public:
    WindowTestEnvironment() {
        fix_data_paths(m_base.path());
        sandbox.start();
        qputenv("QUILLMAR_VK_API_URL", sandbox.api_url().toUtf8());
        qputenv("QUILLMAR_VK_OAUTH_URL", sandbox.oauth_url().toUtf8());
        qunsetenv(AUTH_CHILD_SCRIPT);
        qunsetenv(CAPTCHA_CHILD_SCRIPT);
    }

    bool valid() const { return m_base.isValid(); }

    // A token.json as a build without data protection would keep it, so load_token takes it.
    static bool save_plain_token(const QString& token, double expiration_time = 0) {
        return test_support::write_file(
            TOKEN_FILE(),
            QStringLiteral(R"({"token": "%1", "expiration_time": %2, "encrypted": false})")
                .arg(token, QString::number(expiration_time, 'f', 3))
                .toUtf8());
    }

    // The messages of the event-log lines with this level and context, in order.
    static QStringList log_messages(const QString& level, const QString& context) {
        return test_support::log_messages(LOG_FILE(), level, context);
    }

    vk_sandbox::Sandbox sandbox;

private:
    QTemporaryDir m_base;
};

// Makes a session and its window as main does; an earlier window goes before its session.
inline void make_session_window(std::unique_ptr<Session>& session,
                                std::unique_ptr<VuZiduVevuvuv>& window,
                                const WindowSeams& seams = {}) {
    window.reset();
    session = std::make_unique<Session>(seams);
    window = std::make_unique<VuZiduVevuvuv>(*session);
}

// What a window test holds: an environment per test (kept to the end of the run, see
// WindowTestEnvironment), the probe of the window's seams, the session and its window.
struct WindowFixture {
    std::vector<std::unique_ptr<WindowTestEnvironment>> environments;
    WindowTestEnvironment* env = nullptr;
    WindowProbe probe;
    std::unique_ptr<Session> session;
    std::unique_ptr<VuZiduVevuvuv> window;

    // The next test's own environment; false when its data folder could not be made.
    bool new_environment() {
        env = environments.emplace_back(std::make_unique<WindowTestEnvironment>()).get();
        probe = WindowProbe();
        return env->valid();
    }
    // The sandbox's requests of this method so far.
    int calls(const QString& method) const { return int(env->sandbox.requests(method).size()); }
};

// The window's chat tabs.
inline ChatTabs& chat_tabs(const QObject& window) {
    return *child<ChatTabs>(window, "chat_tabs");
}

// Whether the window is in the signed-in state of its controls (it need not be shown).
inline bool shows_signed_in(const VuZiduVevuvuv& window) {
    return !chat_tabs(window).isHidden() && button(window, "refresh_chats_btn")->isEnabled() &&
           !button(window, "auth_btn")->isEnabled();
}

// The current captions of the five chat tabs.
inline QStringList tab_captions(const VuZiduVevuvuv& window) {
    QStringList captions;
    for (int index = 0; index < chat_tabs(window).tabs()->count(); ++index)
        captions.append(chat_tabs(window).tabs()->tabText(index));
    return captions;
}

// The session's one object of this class, at any depth; the test fails without one.
template <class T> T& only_child(const QObject& session) {
    T* found = session.findChild<T*>();
    if (!found)
        qFatal("no %s", T::staticMetaObject.className());
    return *found;
}

inline LinkResolver& link_resolver(const Session& session) {
    return only_child<LinkResolver>(session);
}

// Resolves links into the users a bulk command acts on, as the list dialog does, and waits
// until the session has taken them. False when another job holds the gate or nothing came.
inline bool resolve_links(Session& session, const QStringList& links, int timeout_ms = 15000) {
    if (session.gate().busy())
        return false;
    QSignalSpy taken(&session.targets(), &UserTargets::targets_changed);
    session.targets()._process_links_list(links);
    return taken.wait(timeout_ms);
}

// Makes `ids` the users to act on as the list dialog does, one "idN" link a user (the sandbox
// must know each), once no other job holds the gate; true when the resolution has ended
// with exactly these targets, each once.
inline bool resolve_targets(Session& session, const QList<qint64>& ids) {
    if (!QTest::qWaitFor([&] { return !session.gate().busy(); }, 15000))
        return false;
    QStringList links;
    QList<qint64> distinct;
    for (const qint64 id : ids) {
        links.append(QStringLiteral("id%1").arg(id));
        if (!distinct.contains(id))
            distinct.append(id);
    }
    return resolve_links(session, links) && session.targets().user_ids_to_process() == distinct;
}

// Waits until the chat load that the session runs, or is about to start, has ended and the
// window has taken its result.
inline bool wait_for_chat_load(const Session& session, int timeout_ms = 15000) {
    QSignalSpy ended(&session.chat_loader(), &ChatLoader::finished);
    return ended.wait(timeout_ms);
}

// The sign-in child that runs, else the last one started that is not deleted yet, else null.
inline QProcess* auth_child(const Session& session) {
    const QList<QProcess*> children = session.sign_in().findChildren<QProcess*>();
    for (QProcess* child : children) {
        if (child->state() != QProcess::NotRunning)
            return child;
    }
    return children.isEmpty() ? nullptr : children.last();
}

// The captcha page's child while it runs, else null.
inline QProcess* running_captcha_child(const Session& session) {
    for (QProcess* child : session.bulk().findChildren<QProcess*>()) {
        if (child->state() != QProcess::NotRunning)
            return child;
    }
    return nullptr;
}

} // namespace window_test

// QTEST_MAIN that first lets the program play the authorization child when started so.
#define QUILLMAR_WINDOW_TEST_MAIN(TestObject)                                                      \
    int main(int argc, char* argv[]) {                                                             \
        if (const std::optional<int> code = window_test::run_auth_child_stand_in(argc, argv))      \
            return *code;                                                                          \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
