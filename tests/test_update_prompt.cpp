#include "app_version.h"
#include "event_log.h"
#include "job_gate.h"
#include "release_forge.h"
#include "temporary_data_dir.h"
#include "test_support.h"
#include "window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <algorithm>

using release_forge::Forge;
using release_forge::Release;
using release_forge::Reply;
using window_test::action;
using window_test::status_text;

namespace {

using BoxSeen = test_support::BoxSeen;
// The prompt with the button of this caption (its escape when none), other boxes with OK.
using BoxAnswerer = test_support::CaptionAnswerer;

Release newer_release(bool with_installer = false, bool with_archive = true) {
    Release release;
    release.tag_name = QStringLiteral("v2.3.0");
    release.name = QStringLiteral("Quillmar 2.3.0");
    release.body = QStringLiteral("Исправления");
    if (with_archive)
        release.assets = {{QStringLiteral("QuillmarManager.zip"), {}},
                          {QStringLiteral("QuillmarManager.zip.sha256"), {}}};
    if (with_installer)
        release.assets.append({QStringLiteral("QuillmarManagerSetup.exe"), {}});
    return release;
}

Release current_release() {
    Release release;
    release.tag_name = QStringLiteral("v") + QString::fromLatin1(APP_VERSION);
    return release;
}

QStringList log_messages(const QString& level, const QString& context) {
    return test_support::log_messages(LOG_FILE(), level, context);
}

} // namespace

class TestUpdatePrompt : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void prompt_answers_data();
    void prompt_answers();
    void only_web_addresses_opened_data();
    void only_web_addresses_opened();
    void notes_preview_data();
    void notes_preview();
    void up_to_date_data();
    void up_to_date();
    void failed_check_data();
    void failed_check();
    void not_configured_data();
    void not_configured();
    void silent_check_after_start();
    void second_trigger_while_checking();
    void channel_switched_during_check();
    void closing_during_check();
    void auto_update_refusals_data();
    void auto_update_refusals();
    void untrusted_override_logged();
    void prompt_needs_no_window();
    void declined_version_asked_once_data();
    void declined_version_asked_once();
    void browser_that_does_not_open_is_said_data();
    void browser_that_does_not_open_is_said();

private:
    // A window whose update repository is the forge and whose browser is a list.
    std::unique_ptr<VuZiduVevuvuv> make_window(bool configured = true,
                                               UpdatePlatform platform = {});
    // Starts a check and waits until its thread has ended and every box is answered.
    bool check_and_wait(bool silent);

    std::unique_ptr<QTemporaryDir> m_data;
    // The session of the window make_window gave last; it outlives that window.
    std::unique_ptr<Session> session;
    std::unique_ptr<Forge> m_forge;
    QStringList m_opened;
    bool m_browser_opens = true;
};

void TestUpdatePrompt::init() {
    qunsetenv("QUILLMAR_UPDATE_URL");
    qunsetenv("QUILLMAR_UPDATE_REPOSITORY");
    m_data = test_support::use_temporary_data_dir();
    m_forge = std::make_unique<Forge>();
    m_forge->start();
    m_opened.clear();
    m_browser_opens = true;
}

void TestUpdatePrompt::cleanup() {
    m_forge.reset();
    m_data.reset();
    qunsetenv("QUILLMAR_UPDATE_URL");
}

std::unique_ptr<VuZiduVevuvuv> TestUpdatePrompt::make_window(bool configured,
                                                             UpdatePlatform platform) {
    if (configured)
        qputenv("QUILLMAR_UPDATE_URL", m_forge->repository_url().toUtf8());
    WindowSeams seams;
    seams.boxes = std::make_shared<test_support::ScriptedBoxes>();
    seams.update_platform = std::move(platform);
    seams.update_platform.open_url = [this](const QUrl& url) {
        m_opened.append(url.toString());
        return m_browser_opens;
    };
    session.reset();
    session = std::make_unique<Session>(seams);
    return std::make_unique<VuZiduVevuvuv>(*session);
}

bool TestUpdatePrompt::check_and_wait(bool silent) {
    session->updates().check_for_updates(silent);
    if (!session->updates().is_checking())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (session->updates().is_checking() && timer.elapsed() < 10000)
        QTest::qWait(5);
    return !session->updates().is_checking();
}

void TestUpdatePrompt::prompt_answers_data() {
    QTest::addColumn<bool>("with_installer");
    QTest::addColumn<bool>("with_archive");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("later_boxes");
    QTest::addColumn<bool>("warned");

    const QString release_page = QStringLiteral("/releases/tag/v2.3.0");
    const QString archive = QStringLiteral("/downloads/QuillmarManager.zip");
    const QString setup = QStringLiteral("/downloads/QuillmarManagerSetup.exe");
    const QStringList none;
    QTest::newRow("later") << false << true << QStringLiteral("Позже") << none << none << false;
    QTest::newRow("escape") << true << true << QString() << none << none << false;
    QTest::newRow("download") << false << true << QStringLiteral("Скачать") << QStringList{archive}
                              << none << false;
    QTest::newRow("download without archive: release page")
        << false << false << QStringLiteral("Скачать") << QStringList{release_page} << none
        << false;
    QTest::newRow("releases") << true << true << QStringLiteral("Релизы")
                              << QStringList{release_page} << none << false;
    QTest::newRow("setup") << true << true << QStringLiteral("Скачать и установить (setup)")
                           << QStringList{setup} << none << false;
    QTest::newRow("update now here: refused, then the release page")
        << false << true << QStringLiteral("Обновить сейчас") << QStringList{release_page}
        << QStringList{QStringLiteral("Автообновление")} << false;
    QTest::newRow("update now without archive: nothing, a warning")
        << false << false << QStringLiteral("Обновить сейчас") << none << none << true;
}

void TestUpdatePrompt::prompt_answers() {
    QFETCH(bool, with_installer);
    QFETCH(bool, with_archive);
    QFETCH(QString, answer);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, later_boxes);
    QFETCH(bool, warned);

    m_forge->add_release(newer_release(with_installer, with_archive));
    auto window = make_window();
    BoxAnswerer boxes(answer);
    QVERIFY(check_and_wait(true));

    QCOMPARE(status_text(*window), QStringLiteral("Статус: доступно обновление 2.3.0"));
    QVERIFY(!boxes.seen.isEmpty());
    const BoxSeen& prompt = boxes.seen.first();
    QCOMPARE(prompt.title, QStringLiteral("Доступно обновление"));
    QCOMPARE(prompt.text, QStringLiteral("Текущая версия: %1\nДоступная версия: 2.3.0\n\n"
                                         "Открыть страницу загрузки?")
                              .arg(QString::fromLatin1(APP_VERSION)));
    QStringList buttons = {QStringLiteral("Обновить сейчас"), QStringLiteral("Скачать")};
    if (with_installer)
        buttons.append(QStringLiteral("Скачать и установить (setup)"));
    buttons += QStringList{QStringLiteral("Релизы"), QStringLiteral("Пропустить эту версию"),
                           QStringLiteral("Позже")};
    QCOMPARE(prompt.buttons, buttons);
    QCOMPARE(prompt.default_button, QStringLiteral("Обновить сейчас"));
    QVERIFY(prompt.plain_text);
    QCOMPARE(boxes.titles().mid(1), later_boxes);

    QStringList expected_opened;
    for (const QString& path : opened)
        expected_opened.append(path.startsWith(QStringLiteral("/downloads/"))
                                   ? m_forge->base_url() + path
                                   : m_forge->repository_url() + path);
    QCOMPARE(m_opened, expected_opened);
    QCOMPARE(log_messages(QStringLiteral("WARN"), QStringLiteral("update_check")),
             warned ? QStringList{QStringLiteral("Диалог обновления закрыт без действия.")}
                    : QStringList{});
    QVERIFY(action(*window, "check_updates_action")->isEnabled());
}

void TestUpdatePrompt::only_web_addresses_opened_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << QStringLiteral("https://forge.example/o/r/releases/tag/v2.3.0")
                           << true;
    QTest::newRow("HTTP") << QStringLiteral("HTTP://127.0.0.1/o/r/releases") << true;
    QTest::newRow("local file") << QStringLiteral("file:///C:/Windows/System32/calc.exe") << false;
    QTest::newRow("share") << QStringLiteral("\\\\server\\share\\setup.exe") << false;
    QTest::newRow("other handler") << QStringLiteral("ms-settings:privacy") << false;
}

void TestUpdatePrompt::only_web_addresses_opened() {
    QFETCH(QString, address);
    QFETCH(bool, opened);

    Release release = newer_release();
    release.html_url = address;
    m_forge->add_release(release);
    auto window = make_window();
    BoxAnswerer boxes(QStringLiteral("Релизы"));
    QVERIFY(check_and_wait(true));

    QCOMPARE(m_opened, opened ? QStringList{QUrl(address).toString()} : QStringList{});
    QCOMPARE(log_messages(QStringLiteral("WARN"), QStringLiteral("update_check")).size(),
             opened ? 0 : 1);
}

void TestUpdatePrompt::notes_preview_data() {
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("informative");

    QStringList ten;
    for (int line = 1; line <= 10; ++line)
        ten.append(QStringLiteral("  строка %1 ").arg(line));
    QStringList first_eight;
    for (int line = 1; line <= 8; ++line)
        first_eight.append(QStringLiteral("строка %1").arg(line));

    QTest::newRow("ten lines with blanks between")
        << ten.join(QStringLiteral("\n\n")) + QStringLiteral("\n")
        << QStringLiteral("Что нового:\n") + first_eight.join(QLatin1Char('\n')) +
               QStringLiteral("\n...");
    QTest::newRow("exactly eight, CR LF")
        << ten.mid(0, 8).join(QStringLiteral("\r\n"))
        << QStringLiteral("Что нового:\n") + first_eight.join(QLatin1Char('\n'));
    QTest::newRow("markup stays text")
        << QStringLiteral("<b>жирный</b> <a href=\"https://evil.example\">ссылка</a>")
        << QStringLiteral("Что нового:\n<b>жирный</b> <a href=\"https://evil.example\">ссылка</a>");
    QTest::newRow("white space only") << QStringLiteral(" \n\t\n ") << QString();
}

void TestUpdatePrompt::notes_preview() {
    QFETCH(QString, notes);
    QFETCH(QString, informative);

    Release release = newer_release();
    release.body = notes;
    m_forge->add_release(release);
    auto window = make_window();
    BoxAnswerer boxes(QStringLiteral("Позже"));
    QVERIFY(check_and_wait(false));

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].informative, informative);
    // The details view shows line breaks as "\n" whatever the notes used.
    const QString detailed = notes.trimmed().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(boxes.seen[0].detailed, informative.isEmpty() ? QString() : detailed);
    QVERIFY(boxes.seen[0].plain_text);
}

void TestUpdatePrompt::up_to_date_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("channel");
    QTest::newRow("silent, releases") << true << QStringLiteral("stable");
    QTest::newRow("not silent, betas") << false << QStringLiteral("beta");
}

void TestUpdatePrompt::up_to_date() {
    QFETCH(bool, silent);
    QFETCH(QString, channel);

    m_forge->add_release(current_release());
    auto window = make_window();
    session->set_update_channel(channel);
    BoxAnswerer boxes;
    QVERIFY(check_and_wait(silent));

    const QString label =
        channel == QLatin1String("beta") ? QStringLiteral("бета") : QStringLiteral("релизы");
    QCOMPARE(status_text(*window),
             QStringLiteral("Статус: используется актуальная версия (%1, канал: %2).")
                 .arg(QString::fromLatin1(APP_VERSION), label));
    if (silent) {
        QVERIFY(boxes.seen.isEmpty());
    } else {
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Обновления")});
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Установлена актуальная версия в канале ") +
                                         label + QLatin1Char('.'));
    }
    const QString expected_path =
        channel == QLatin1String("beta") ? m_forge->releases_path() : m_forge->latest_path();
    QCOMPARE(m_forge->requests().size(), 1);
    QCOMPARE(m_forge->requests()[0].path, expected_path);
}

void TestUpdatePrompt::failed_check_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("silent") << true;
    QTest::newRow("from the menu") << false;
}

void TestUpdatePrompt::failed_check() {
    QFETCH(bool, silent);
    m_forge->enqueue(Reply::answer(500, "<b>down</b>"));
    auto window = make_window();
    BoxAnswerer boxes;
    if (silent) {
        QVERIFY(check_and_wait(true));
    } else {
        action(*window, "check_updates_action")->trigger();
        QVERIFY(session->updates().is_checking());
        QVERIFY(!action(*window, "check_updates_action")->isEnabled());
        QTRY_VERIFY(!session->updates().is_checking());
    }

    const QString error = QStringLiteral("Ошибка HTTP при проверке обновлений: 500");
    QCOMPARE(status_text(*window), QStringLiteral("Статус: не удалось проверить обновления."));
    QCOMPARE(log_messages(QStringLiteral("WARN"), QStringLiteral("update_check_failed")),
             QStringList{error + QStringLiteral(" (HTTP 500 from 127.0.0.1)")});
    if (silent) {
        QVERIFY(boxes.seen.isEmpty());
    } else {
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Проверка обновлений")});
        QCOMPARE(boxes.seen[0].text, error);
    }
    QVERIFY(action(*window, "check_updates_action")->isEnabled());
}

void TestUpdatePrompt::not_configured_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("silent") << true;
    QTest::newRow("not silent") << false;
}

void TestUpdatePrompt::not_configured() {
    QFETCH(bool, silent);
    auto window = make_window(false);
    QVERIFY(session->updates().repository_url().isEmpty());
    BoxAnswerer boxes;
    QVERIFY(check_and_wait(silent));

    QCOMPARE(status_text(*window),
             QStringLiteral("Статус: обновления не настроены (URL репозитория не задан)."));
    QCOMPARE(log_messages(QStringLiteral("WARN"), QStringLiteral("update_check_failed")),
             QStringList{QStringLiteral("Не задан URL репозитория обновлений.")});
    if (silent) {
        QVERIFY(boxes.seen.isEmpty());
        return;
    }
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Обновления не настроены")});
    // What the operator can know: this build has no address; build settings go to the log.
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Адрес обновлений не настроен в этой сборке."));
    QVERIFY(m_forge->requests().isEmpty());
}

void TestUpdatePrompt::silent_check_after_start() {
    m_forge->add_release(newer_release());
    QElapsedTimer since_start;
    since_start.start();
    auto window = make_window();
    BoxAnswerer boxes(QStringLiteral("Позже"));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 10000);
    QVERIFY2(since_start.elapsed() >= 1800, qPrintable(QString::number(since_start.elapsed())));
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Доступно обновление")});
    QTRY_VERIFY(!session->updates().is_checking());
    QCOMPARE(m_forge->requests().size(), 1);
}

void TestUpdatePrompt::second_trigger_while_checking() {
    m_forge->add_release(current_release());
    m_forge->enqueue(Reply::delay(700));
    auto window = make_window();
    BoxAnswerer boxes;
    session->updates().check_for_updates(true);
    QVERIFY(!action(*window, "check_updates_action")->isEnabled());
    session->updates().check_for_updates(false);
    action(*window, "check_updates_action")->trigger();
    QTRY_VERIFY(!session->updates().is_checking());

    QCOMPARE(m_forge->requests().size(), 1);
    QVERIFY(boxes.seen.isEmpty()); // the first, silent check decides
    QVERIFY(action(*window, "check_updates_action")->isEnabled());
}

void TestUpdatePrompt::channel_switched_during_check() {
    m_forge->add_release(current_release());
    m_forge->enqueue(Reply::delay(500));
    auto window = make_window();
    BoxAnswerer boxes;
    session->updates().check_for_updates(false);
    QCOMPARE(status_text(*window), QStringLiteral("Статус: проверка обновлений (релизы)..."));
    action(*window, "beta_channel_action")->trigger();
    QTRY_VERIFY(!session->updates().is_checking());

    QCOMPARE(m_forge->requests()[0].path, m_forge->latest_path());
    QVERIFY2(status_text(*window).endsWith(QStringLiteral("канал: бета).")),
             qPrintable(status_text(*window)));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Установлена актуальная версия в канале бета."));
}

void TestUpdatePrompt::closing_during_check() {
    m_forge->add_release(newer_release());
    m_forge->enqueue(Reply::delay(20000));
    m_forge->enqueue(Reply::delay(20000));
    BoxAnswerer boxes;
    QElapsedTimer timer;
    timer.start();
    {
        auto window = make_window();
        window->show();
        session->updates().check_for_updates(false);
        QTRY_COMPARE(m_forge->requests().size(), 1);
        QVERIFY(window->close());
    }
    {
        auto window = make_window();
        session->updates().check_for_updates(false);
        QTRY_COMPARE(m_forge->requests().size(), 2);
    } // destroyed without a close
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QTest::qWait(50);
    QVERIFY(boxes.seen.isEmpty());
}

void TestUpdatePrompt::auto_update_refusals_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("packaged");
    QTest::addColumn<QString>("download_url");
    QTest::addColumn<QString>("box_text");

    const QString url = QStringLiteral("https://dl.example/app.zip");
    QTest::newRow("not Windows")
        << false << true << url
        << QStringLiteral("Автообновление пока поддерживается только в Windows-сборке.");
    QTest::newRow("not the packaged build")
        << true << false << url
        << QStringLiteral("Автообновление доступно в собранной версии приложения (.exe).");
    QTest::newRow("no archive address")
        << true << true << QString()
        << QStringLiteral("В релизе нет ссылки на файл для обновления.");
}

void TestUpdatePrompt::auto_update_refusals() {
    QFETCH(bool, windows);
    QFETCH(bool, packaged);
    QFETCH(QString, download_url);
    QFETCH(QString, box_text);

    auto window = make_window(true, {{}, windows, packaged});
    const QString status = status_text(*window);
    BoxAnswerer boxes;
    QVERIFY(!session->updates().start_auto_update(download_url, QStringLiteral("2.3.0")));
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Автообновление")});
    QCOMPARE(boxes.seen[0].text, box_text);
    QCOMPARE(status_text(*window), status);
    QVERIFY(log_messages(QStringLiteral("ERROR"), QStringLiteral("auto_update_failed")).isEmpty());
}

void TestUpdatePrompt::untrusted_override_logged() {
    qputenv("QUILLMAR_UPDATE_URL", "http://forge.example/owner/repo");
    Session session;
    VuZiduVevuvuv window(session);
    QVERIFY(session.updates().repository_url() !=
            QStringLiteral("http://forge.example/owner/repo"));
    const QStringList warnings =
        log_messages(QStringLiteral("WARN"), QStringLiteral("update_repository"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].startsWith(QStringLiteral("QUILLMAR_UPDATE_URL ignored")),
             qPrintable(warnings[0]));
    QVERIFY(!warnings[0].contains(QStringLiteral("forge.example")));
}

// Built from its parts alone, the prompt reports by its signal, asks for the channel it was
// told and keeps its check action off while a check runs.
void TestUpdatePrompt::prompt_needs_no_window() {
    m_forge->add_release(current_release());
    QWidget parent;
    QAction check_action(&parent);
    const EventLog log;
    JobGate gate;
    test_support::ScriptedBoxes scripted;
    UpdatePrompt prompt(&parent, scripted, log, gate, m_forge->repository_url());
    QObject::connect(&prompt, &UpdatePrompt::checking_changed, &check_action,
                     [&check_action](bool checking) { check_action.setEnabled(!checking); });
    prompt.set_channel(QStringLiteral("beta"));
    QSignalSpy statuses(&prompt, &UpdatePrompt::status_text);
    BoxAnswerer boxes;

    prompt.check_for_updates(false);
    QVERIFY(prompt.is_checking());
    QVERIFY(!check_action.isEnabled());
    QTRY_VERIFY(!prompt.is_checking());

    QVERIFY(check_action.isEnabled());
    QCOMPARE(m_forge->requests().size(), 1);
    QCOMPARE(m_forge->requests()[0].path, m_forge->releases_path());
    QStringList shown;
    for (const QList<QVariant>& report : statuses)
        shown.append(report.first().toString());
    QCOMPARE(shown, (QStringList{QStringLiteral("Статус: проверка обновлений (бета)..."),
                                 QStringLiteral("Статус: используется актуальная версия (%1, "
                                                "канал: бета).")
                                     .arg(QString::fromLatin1(APP_VERSION))}));
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Обновления")});
    QVERIFY(!gate.busy());
}

void TestUpdatePrompt::declined_version_asked_once_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("quiet_status");
    const QString available = QStringLiteral("Статус: доступно обновление 2.3.0");
    QTest::newRow("later") << QStringLiteral("Позже") << QStringLiteral("postponed_update")
                           << available;
    QTest::newRow("escape is later")
        << QString() << QStringLiteral("postponed_update") << available;
    QTest::newRow("skip") << QStringLiteral("Пропустить эту версию")
                          << QStringLiteral("skipped_update")
                          << QStringLiteral("Статус: обновление 2.3.0 пропущено "
                                            "(Инструменты → Проверить обновления).");
}

// Declined once, a version is not offered again by the checks after start, in this run or
// the next; the menu's check still asks, and a newer version is offered again.
void TestUpdatePrompt::declined_version_asked_once() {
    QFETCH(QString, answer);
    QFETCH(QString, member);
    QFETCH(QString, quiet_status);

    m_forge->add_release(newer_release());
    auto window = make_window();
    {
        BoxAnswerer boxes(answer);
        QVERIFY(check_and_wait(true));
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Доступно обновление")});
    }
    // Kept after the existing members, which keep their order.
    const QString settings = QString::fromUtf8(test_support::read_file(SETTINGS_FILE()));
    QVERIFY2(settings.indexOf(QStringLiteral("\"update_channel\"")) <
                     settings.indexOf(QStringLiteral("\"%1\": \"2.3.0\"").arg(member)) &&
                 settings.indexOf(QStringLiteral("\"update_channel\"")) >= 0,
             qPrintable(settings));

    window.reset();
    window = make_window();
    BoxAnswerer boxes(QStringLiteral("Позже"));
    QVERIFY(check_and_wait(true));
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(status_text(*window), quiet_status);

    action(*window, "check_updates_action")->trigger();
    QTRY_VERIFY(!session->updates().is_checking());
    QTRY_COMPARE(boxes.titles(), QStringList{QStringLiteral("Доступно обновление")});

    Release newer = newer_release();
    newer.tag_name = QStringLiteral("v2.4.0");
    m_forge->clear_releases();
    m_forge->add_release(newer);
    QVERIFY(check_and_wait(true));
    QTRY_COMPARE(boxes.titles().size(), 2);
    QCOMPARE(boxes.seen[1].text.section(QLatin1Char('\n'), 1, 1),
             QStringLiteral("Доступная версия: 2.4.0"));
}

void TestUpdatePrompt::browser_that_does_not_open_is_said_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("address");
    QTest::newRow("download") << QStringLiteral("Скачать")
                              << QStringLiteral("/downloads/QuillmarManager.zip");
    QTest::newRow("releases") << QStringLiteral("Релизы") << QStringLiteral("/releases/tag/v2.3.0");
}

void TestUpdatePrompt::browser_that_does_not_open_is_said() {
    QFETCH(QString, answer);
    QFETCH(QString, address);

    m_forge->add_release(newer_release());
    m_browser_opens = false;
    auto window = make_window();
    BoxAnswerer boxes(answer);
    QVERIFY(check_and_wait(true));

    const QString url =
        (address.startsWith(QStringLiteral("/downloads/")) ? m_forge->base_url()
                                                           : m_forge->repository_url()) +
        address;
    QCOMPARE(m_opened, QStringList{url});
    QCOMPARE(status_text(*window), QStringLiteral("Статус: браузер не открылся, адрес: ") + url);
    QCOMPARE(log_messages(QStringLiteral("WARN"), QStringLiteral("update_check")),
             QStringList{QStringLiteral("Браузер не открылся для адреса ") + url});
}

QTEST_MAIN(TestUpdatePrompt)
#include "test_update_prompt.moc"
