#include "session.h"
#include "temporary_data_dir.h"
#include "test_support.h"
#include "vk_api_error.h"
#include "vu_zidu_vevuvuv.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString LOG_LINE_PATTERN =
    QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[(INFO|WARN|ERROR)\] )");

QStringList lines_with_context(const QString& context) {
    QStringList found;
    const QRegularExpression line_re(LOG_LINE_PATTERN + QRegularExpression::escape(context) +
                                     QStringLiteral(": "));
    for (const QString& line : test_support::read_lines(LOG_FILE())) {
        if (line_re.match(line).hasMatch())
            found << line;
    }
    return found;
}

// settings.json as written: two-blank indent, the platform's line breaks, none at the end.
QByteArray settings_bytes(const char* channel) {
    const QByteArray eol = test_support::PLATFORM_LINE_BREAK;
    return "{" + eol + "  \"update_channel\": \"" + channel + "\"" + eol + "}";
}

QAction* action_of(const QObject& window, const char* name) {
    return window.findChild<QAction*>(QString::fromLatin1(name));
}

QLabel* label_of(const QObject& window, const char* name) {
    return window.findChild<QLabel*>(QString::fromLatin1(name));
}

} // namespace

class TestSettingsLog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void load_settings_data();
    void load_settings();
    void choosing_a_channel_from_the_menu();
    void stored_beta_ticks_beta_after_restart();
    void failed_save_logs_one_warning();
    void window_comes_back_where_it_was_left();
    void unreadable_window_position_is_ignored();
    void log_line_format();
    void every_line_ends_with_the_platform_line_break();
    void line_breaks_in_messages_are_escaped_data();
    void line_breaks_in_messages_are_escaped();
    void rotation_threshold_data();
    void rotation_threshold();
    void data_directory_removed_while_running();

private:
    std::unique_ptr<QTemporaryDir> m_data;
};

void TestSettingsLog::init() {
    m_data = test_support::use_temporary_data_dir();
}
void TestSettingsLog::cleanup() {
    m_data.reset();
}

void TestSettingsLog::load_settings_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("warns");

    QTest::newRow("missing file") << QByteArray() << QStringLiteral("stable") << false;
    QTest::newRow("beta") << QByteArray(R"({"update_channel": "beta"})") << QStringLiteral("beta")
                          << false;
    QTest::newRow(" Pre-Release ")
        << QByteArray(R"({"update_channel": " Pre-Release "})") << QStringLiteral("beta") << false;
    QTest::newRow("BETAS") << QByteArray(R"({"update_channel": "BETAS"})") << QStringLiteral("beta")
                           << false;
    QTest::newRow("release") << QByteArray(R"({"update_channel": "release"})")
                             << QStringLiteral("stable") << false;
    QTest::newRow("other members ignored") << QByteArray(R"({"theme": 5, "update_channel": "pre"})")
                                           << QStringLiteral("beta") << false;
    QTest::newRow("member missing") << QByteArray("{}") << QStringLiteral("stable") << false;
    QTest::newRow("null") << QByteArray(R"({"update_channel": null})") << QStringLiteral("stable")
                          << false;
    QTest::newRow("false") << QByteArray(R"({"update_channel": false})") << QStringLiteral("stable")
                           << false;
    QTest::newRow("zero") << QByteArray(R"({"update_channel": 0})") << QStringLiteral("stable")
                          << false;
    QTest::newRow("empty text") << QByteArray(R"({"update_channel": ""})")
                                << QStringLiteral("stable") << false;
    QTest::newRow("empty list") << QByteArray(R"({"update_channel": []})")
                                << QStringLiteral("stable") << false;
    QTest::newRow("empty object") << QByteArray(R"({"update_channel": {}})")
                                  << QStringLiteral("stable") << false;
    QTest::newRow("number") << QByteArray(R"({"update_channel": 2})") << QStringLiteral("stable")
                            << true;
    QTest::newRow("list") << QByteArray(R"({"update_channel": ["beta"]})")
                          << QStringLiteral("stable") << true;
    QTest::newRow("true") << QByteArray(R"({"update_channel": true})") << QStringLiteral("stable")
                          << true;
    QTest::newRow("empty file") << QByteArray("") << QStringLiteral("stable") << true;
    QTest::newRow("not JSON") << QByteArray("update_channel=beta") << QStringLiteral("stable")
                              << true;
    QTest::newRow("cut short") << QByteArray(R"({"update_channel": "be)")
                               << QStringLiteral("stable") << true;
    QTest::newRow("JSON array") << QByteArray(R"(["beta"])") << QStringLiteral("stable") << true;
}

void TestSettingsLog::load_settings() {
    QFETCH(QByteArray, content);
    QFETCH(QString, channel);
    QFETCH(bool, warns);
    if (!content.isNull())
        QVERIFY(test_support::write_file(SETTINGS_FILE(), content));

    Session session;

    VuZiduVevuvuv window(session);
    QCOMPARE(session.settings().update_channel, channel);
    const QStringList warnings = lines_with_context(QStringLiteral("settings_load"));
    QCOMPARE(warnings.size(), warns ? 1 : 0);
    if (warns) {
        QVERIFY(warnings[0].contains(
            QStringLiteral("[WARN] settings_load: Ошибка загрузки настроек: ")));
        QVERIFY(!warnings[0].endsWith(QStringLiteral("настроек: ")));
    }
    if (!content.isNull())
        QCOMPARE(test_support::read_file(SETTINGS_FILE()), content); // left untouched
    QCOMPARE(action_of(window, "stable_channel_action")->isChecked(),
             channel == QLatin1String("stable"));
    QCOMPARE(action_of(window, "beta_channel_action")->isChecked(),
             channel == QLatin1String("beta"));
}

void TestSettingsLog::choosing_a_channel_from_the_menu() {
    Session session;
    VuZiduVevuvuv window(session);
    action_of(window, "beta_channel_action")->trigger();
    QCOMPARE(session.settings().update_channel, QStringLiteral("beta"));
    QCOMPARE(test_support::read_file(SETTINGS_FILE()), settings_bytes("beta"));
    QCOMPARE(label_of(window, "status_label")->text(),
             QStringLiteral("Статус: канал обновлений переключен на бета."));
    QStringList lines = lines_with_context(QStringLiteral("update_channel"));
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].contains(QStringLiteral("[INFO] update_channel: update_channel=beta")));

    // Choosing the ticked channel again changes nothing.
    label_of(window, "status_label")->setText(QStringLiteral("Статус: x"));
    action_of(window, "beta_channel_action")->trigger();
    QVERIFY(action_of(window, "beta_channel_action")->isChecked());
    QCOMPARE(label_of(window, "status_label")->text(), QStringLiteral("Статус: x"));
    QCOMPARE(lines_with_context(QStringLiteral("update_channel")).size(), 1);

    action_of(window, "stable_channel_action")->trigger();
    QCOMPARE(label_of(window, "status_label")->text(),
             QStringLiteral("Статус: канал обновлений переключен на релизы."));
    QCOMPARE(test_support::read_file(SETTINGS_FILE()), settings_bytes("stable"));
    QVERIFY(!action_of(window, "beta_channel_action")->isChecked());
}

void TestSettingsLog::stored_beta_ticks_beta_after_restart() {
    {
        Session first_run_session;
        VuZiduVevuvuv first_run(first_run_session);
        action_of(first_run, "beta_channel_action")->trigger();
    }
    Session second_run_session;
    VuZiduVevuvuv second_run(second_run_session);
    QCOMPARE(second_run_session.settings().update_channel, QStringLiteral("beta"));
    QVERIFY(action_of(second_run, "beta_channel_action")->isChecked());
    QVERIFY(!action_of(second_run, "stable_channel_action")->isChecked());
}

// Closing keeps the window's size and the channel together; the next start opens so.
void TestSettingsLog::window_comes_back_where_it_was_left() {
    {
        Session first_run_session;
        VuZiduVevuvuv first_run(first_run_session);
        action_of(first_run, "beta_channel_action")->trigger();
        first_run.resize(713, 587);
        first_run.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first_run));
        QVERIFY(first_run.close());
    }
    Session second_run_session;
    VuZiduVevuvuv second_run(second_run_session);
    QCOMPARE(second_run.size(), QSize(713, 587));
    QCOMPARE(second_run_session.settings().update_channel, QStringLiteral("beta"));
    // The channel keeps its place and layout at the head of the file.
    const QByteArray channel_only = settings_bytes("beta");
    QVERIFY(
        test_support::read_file(SETTINGS_FILE())
            .startsWith(QByteArray(channel_only.left(channel_only.lastIndexOf('"') + 1) + ',')));
}

// A position that is not one (hand-edited, another version's) is skipped without a word.
void TestSettingsLog::unreadable_window_position_is_ignored() {
    QVERIFY(test_support::write_file(SETTINGS_FILE(),
                                     R"({"update_channel": "beta", "window_geometry": 5})"));
    Session session;
    VuZiduVevuvuv window(session);
    QCOMPARE(session.settings().update_channel, QStringLiteral("beta"));
    QVERIFY(window.width() >= 600);
    QVERIFY(lines_with_context(QStringLiteral("settings_load")).isEmpty());
}

void TestSettingsLog::failed_save_logs_one_warning() {
    Session session;
    VuZiduVevuvuv window(session);
    // A folder where the file should be makes every write fail.
    QVERIFY(QDir().mkpath(SETTINGS_FILE()));
    session.set_update_channel(QStringLiteral("beta"));

    QCOMPARE(session.settings().update_channel, QStringLiteral("beta"));
    const QStringList warnings = lines_with_context(QStringLiteral("settings_save"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY(
        warnings[0].contains(QStringLiteral("[WARN] settings_save: Ошибка сохранения настроек: ")));
    QCOMPARE(label_of(window, "status_label")->text(),
             QStringLiteral("Статус: канал обновлений переключен на бета."));
    QCOMPARE(lines_with_context(QStringLiteral("update_channel")).size(), 1);
}

void TestSettingsLog::log_line_format() {
    Session session;
    VuZiduVevuvuv window(session);
    session.log().log_event(QStringLiteral("auth_result"),
                            QStringLiteral("Файл результата авторизации не найден."),
                            QStringLiteral("WARN"));
    session.log().log_error(QStringLiteral("load_chats"),
                            VkApiError::from_error_object(QJsonObject{
                                {QStringLiteral("error_code"), 15},
                                {QStringLiteral("error_msg"), QStringLiteral("Access denied")}}));

    const QStringList lines = test_support::read_lines(LOG_FILE());
    QCOMPARE(lines.size(), 2);
    const QRegularExpression stamp(LOG_LINE_PATTERN);
    QVERIFY(stamp.match(lines[0]).hasMatch());
    QVERIFY(lines[0].endsWith(
        QStringLiteral("] [WARN] auth_result: Файл результата авторизации не найден.")));
    QVERIFY(stamp.match(lines[1]).hasMatch());
    QVERIFY(lines[1].endsWith(
        QStringLiteral("] [ERROR] load_chats: [15] Access denied (Доступ запрещен.)")));
}

void TestSettingsLog::every_line_ends_with_the_platform_line_break() {
    Session session;
    VuZiduVevuvuv window(session);
    session.log().log_event(QStringLiteral("update_channel"),
                            QStringLiteral("update_channel=beta"));
    session.log().log_event(QStringLiteral("update_channel"),
                            QStringLiteral("update_channel=stable"));

    // Every line break in the file is the platform's whole one, the last one included.
    const QByteArray eol = test_support::PLATFORM_LINE_BREAK;
    const QByteArray raw = test_support::read_file(LOG_FILE());
    QVERIFY(raw.endsWith(eol));
    QCOMPARE(raw.count(eol), 2);
    QCOMPARE(raw.count('\n'), 2);
    QCOMPARE(raw.count('\r'), eol == "\r\n" ? 2 : 0);
}

// A text from outside that holds line breaks stays on its event's line, so it cannot
// forge a line that passes for another event.
void TestSettingsLog::line_breaks_in_messages_are_escaped_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    QTest::newRow("LF") << QStringLiteral("two\nlines") << QStringLiteral("two\\nlines");
    QTest::newRow("CR LF") << QStringLiteral("two\r\nlines") << QStringLiteral("two\\r\\nlines");
    QTest::newRow("lone CR") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
    QTest::newRow("forged event")
        << QStringLiteral("Скидка\n[2024-01-01 00:00:00] [INFO] force_relogin: x")
        << QStringLiteral("Скидка\\n[2024-01-01 00:00:00] [INFO] force_relogin: x");
}

void TestSettingsLog::line_breaks_in_messages_are_escaped() {
    QFETCH(QString, message);
    QFETCH(QString, logged);
    Session session;
    VuZiduVevuvuv window(session);
    session.log().log_event(QStringLiteral("load_chats"), message, QStringLiteral("ERROR"));
    session.log().log_error(
        QStringLiteral("load_chats"),
        VkApiError::from_error_object(QJsonObject{{QStringLiteral("error_code"), 100},
                                                  {QStringLiteral("error_msg"), message}}));

    const QByteArray raw = test_support::read_file(LOG_FILE());
    const QByteArray eol = test_support::PLATFORM_LINE_BREAK;
    QCOMPARE(raw.count('\n'), 2);
    QCOMPARE(raw.count('\r'), eol == "\r\n" ? 2 : 0);
    const QStringList lines = test_support::read_lines(LOG_FILE());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].endsWith(QStringLiteral("] [ERROR] load_chats: ") + logged),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(QStringLiteral("] [ERROR] load_chats: [100] ") + logged +
                               QStringLiteral(" (Некорректный параметр запроса.)")),
             qPrintable(lines[1]));
}

void TestSettingsLog::rotation_threshold_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("rotates");
    QTest::newRow("at the limit") << 1048576 << true;
    QTest::newRow("one byte below") << 1048575 << false;
}

void TestSettingsLog::rotation_threshold() {
    QFETCH(int, size);
    QFETCH(bool, rotates);
    Session session;
    VuZiduVevuvuv window(session);
    const QByteArray old_log(size, 'x');
    QVERIFY(test_support::write_file(LOG_FILE(), old_log));
    QVERIFY(test_support::write_file(LOG_BACKUP_FILE(), "older generation"));

    session.log().log_event(QStringLiteral("update_channel"),
                            QStringLiteral("update_channel=beta"));

    const QByteArray current = test_support::read_file(LOG_FILE());
    if (rotates) {
        QCOMPARE(test_support::read_file(LOG_BACKUP_FILE()), old_log);
        QVERIFY(current.startsWith('['));
        QCOMPARE(test_support::read_lines(LOG_FILE()).size(), 1);
    } else {
        QCOMPARE(test_support::read_file(LOG_BACKUP_FILE()), QByteArray("older generation"));
        QVERIFY(current.startsWith(old_log));
        QVERIFY(current.size() > size);
    }
}

void TestSettingsLog::data_directory_removed_while_running() {
    Session session;
    VuZiduVevuvuv window(session);
    QVERIFY(QDir(APP_DATA_DIR()).removeRecursively());
    session.log().log_event(QStringLiteral("update_channel"),
                            QStringLiteral("update_channel=beta"));
    QCOMPARE(lines_with_context(QStringLiteral("update_channel")).size(), 1);

    // A log that cannot be written loses the line and nothing else happens.
    QVERIFY(QDir(APP_DATA_DIR()).removeRecursively());
    QVERIFY(test_support::write_file(APP_DATA_DIR() + QStringLiteral("_file"), "x"));
    fix_data_paths(m_data->path() + QStringLiteral("/QuillmarVUZiduVevuvuv_file"));
    session.log().log_event(QStringLiteral("update_channel"), QStringLiteral("lost"));
    session.set_update_channel(QStringLiteral("beta"));
    QCOMPARE(session.settings().update_channel, QStringLiteral("beta"));
    QVERIFY(!QFileInfo::exists(LOG_FILE()));
}

QTEST_MAIN(TestSettingsLog)
#include "test_settings_log.moc"
