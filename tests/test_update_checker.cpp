/*
 * Runs UpdateChecker against local Forge servers and compares its single report, a result or a
 * failure with a log text, with what each data row expects. The network tests publish releases or
 * queue replies on a forge, build a checker for its address and hand it to run_check(), which
 * turns the signals into an Outcome. The address, version and asset rules are tested by direct
 * calls without a server. Two forges are shared by the whole run, so init() has to reset them
 * before each row or releases, replies and recorded requests would leak into the next one.
 */
#include "errors.h"
#include "release_forge.h"
#include "update_service.h"
#include "version_key.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using release_forge::Forge;
using release_forge::Kind;
using release_forge::Release;
using release_forge::Reply;

namespace {

// Holds either a result or a failure text, not both. The log text is filled only from a failure
// signal, so it stays empty when the number of reports was wrong.
struct Outcome {
    std::optional<UpdateResult> result;
    QString failure;
    QString log_text;
};

// Runs one check on this thread and insists on exactly one report.
Outcome run_check(UpdateChecker& checker) {
    // Both spies have to exist before run(), because the signals are emitted during that call and
    // a spy records only what is emitted after it was created.
    QSignalSpy finished(&checker, &UpdateChecker::check_finished);
    QSignalSpy failed(&checker, &UpdateChecker::check_failed);
    checker.run();
    Outcome outcome;
    // A silent or doubly reporting checker ends up as a failure such as "reported 0 times". That
    // breaks success tests, which need a result, and failure tests, which compare the text.
    // QVERIFY can't be used here: it returns without a value, and this function returns an
    // Outcome.
    if (finished.size() + failed.size() != 1) {
        outcome.failure = QStringLiteral("reported %1 times").arg(finished.size() + failed.size());
        return outcome;
    }
    // One signal was recorded in total, so if the first spy is not empty the other one is. A
    // failure carries the shown text first and the log text second.
    if (!finished.isEmpty())
        outcome.result = finished.first().first().value<UpdateResult>();
    else
        std::tie(outcome.failure, outcome.log_text) =
            std::tuple(failed.first().at(0).toString(), failed.first().at(1).toString());
    return outcome;
}

// Builds a release with a zip and its checksum but no installer. The notes are padded on purpose:
// "  notes of v2.3.0" plus two line breaks must come back as "notes of v2.3.0".
Release release(const QString& tag, bool prerelease = false, bool draft = false) {
    Release release;
    release.tag_name = tag;
    release.name = QStringLiteral("Release ") + tag;
    release.prerelease = prerelease;
    release.draft = draft;
    release.body = QStringLiteral("  notes of ") + tag + QStringLiteral("\n\n");
    release.assets = {{QStringLiteral("QuillmarManager.zip"), {}},
                      {QStringLiteral("QuillmarManager.zip.sha256"), {}}};
    return release;
}

QJsonObject asset(const QString& name, const QString& url) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("browser_download_url"), url}};
}

// Builds the JSON of a release directly, for tests that call _extract_release_payload() without a
// server. The tag v3.0.0 is above the 2.2.2 those tests pass as current, and each address is
// derived from the asset name so that asset_choice() can rebuild it.
QJsonObject release_with_assets(const QStringList& names) {
    QJsonArray assets;
    for (const QString& name : names)
        assets.append(asset(name, QStringLiteral("https://dl.example/") + name));
    return {{QStringLiteral("tag_name"), QStringLiteral("v3.0.0")},
            {QStringLiteral("assets"), assets}};
}

} // namespace

// Qt Test calls the private slots by name: initTestCase() once at the start, init() before every
// test row, and each slot ending in _data just to fill the table of the test it is named after.
class TestUpdateChecker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void channels_on_both_forge_kinds_data();
    void channels_on_both_forge_kinds();
    void beta_offers_first_usable_release();
    void redirects_are_followed_within_limits();
    void failures_data();
    void failures();
    void no_connection();
    void unusable_repository_address_data();
    void unusable_repository_address();
    void github_host_is_a_whole_label_data();
    void github_host_is_a_whole_label();
    void version_rule_data();
    void version_rule();
    void asset_choice_data();
    void asset_choice();
    void release_fields_fall_back();

private:
    // One forge of each kind for the whole run: stopping a server waits out kept-alive
    // connections, which would cost every row a second.
    Forge m_api_forge{Kind::ApiV1, QStringLiteral("owner"), QStringLiteral("app")};
    Forge m_github_forge{Kind::GitHub, QStringLiteral("owner"), QStringLiteral("app")};
};

void TestUpdateChecker::initTestCase() {
    m_api_forge.start();
    m_github_forge.start();
}

// Qt Test runs this before each data row too, not just before each test function.
// channels_on_both_forge_kinds() relies on it: its count of exactly one request would fail from
// the second row on a forge if earlier requests were still recorded.
void TestUpdateChecker::init() {
    m_api_forge.reset();
    m_github_forge.reset();
}

void TestUpdateChecker::channels_on_both_forge_kinds_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("expected_path");
    QTest::addColumn<QString>("expected_tag");

    // The stable channel asks for the single latest release and the beta channel for the list. The
    // api/v1 kind has a path prefix that the GitHub kind lacks.
    QTest::newRow("api/v1 stable")
        << Kind::ApiV1 << QStringLiteral("stable")
        << QStringLiteral("/api/v1/repos/owner/app/releases/latest") << QStringLiteral("v2.3.0");
    QTest::newRow("api/v1 beta") << Kind::ApiV1 << QStringLiteral("beta")
                                 << QStringLiteral("/api/v1/repos/owner/app/releases")
                                 << QStringLiteral("v2.4.0-beta.1");
    QTest::newRow("github stable")
        << Kind::GitHub << QStringLiteral("stable")
        << QStringLiteral("/repos/owner/app/releases/latest") << QStringLiteral("v2.3.0");
    // Blanks, capitals and the alias must all be tolerated: " Pre-Release " has to request the
    // list, just as "beta" does.
    QTest::newRow("github beta, channel alias")
        << Kind::GitHub << QStringLiteral(" Pre-Release ")
        << QStringLiteral("/repos/owner/app/releases") << QStringLiteral("v2.4.0-beta.1");
}

void TestUpdateChecker::channels_on_both_forge_kinds() {
    QFETCH(Kind, kind);
    QFETCH(QString, channel);
    QFETCH(QString, expected_path);
    QFETCH(QString, expected_tag);

    Forge& forge = kind == Kind::GitHub ? m_github_forge : m_api_forge;
    // The pre-release is added first, so the stable rows pass only if it is left out of the latest
    // release, while the beta rows must pick it from the list.
    forge.add_release(release(QStringLiteral("v2.4.0-beta.1"), true));
    forge.add_release(release(QStringLiteral("v2.3.0")));

    // Both addresses end in a slash. The result must hand the address back unchanged, yet no
    // doubled slash may show up in the request path or in the releases page address checked
    // further down.
    const QString repository = kind == Kind::GitHub
                                   ? QStringLiteral("https://github.com/owner/app/")
                                   : forge.repository_url() + QStringLiteral("/");
    UpdateChecker checker(repository, QStringLiteral("2.2.2"), 8, channel);
    // Has to come before the run: the GitHub rows name the real github.com, and this sends their
    // API requests to the local forge instead. The api/v1 rows must not be affected, since they
    // still expect the /api/v1 prefix.
    checker.set_github_api_url(forge.base_url());
    const Outcome outcome = run_check(checker);

    QVERIFY2(outcome.result, qPrintable(outcome.failure));
    const QList<release_forge::RecordedRequest> requests = forge.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QStringLiteral("GET"));
    QCOMPARE(requests[0].target, expected_path);
    QCOMPARE(requests[0].headers.value(QStringLiteral("accept")),
             QStringLiteral("application/vnd.github+json"));
    QCOMPARE(requests[0].headers.value(QStringLiteral("user-agent")),
             QStringLiteral("QuillmarManager-Updater"));

    const UpdateResult& result = *outcome.result;
    QCOMPARE(result.latest_tag, expected_tag);
    // The version is the tag without its leading letter, so "v2.4.0-beta.1" gives "2.4.0-beta.1".
    QCOMPARE(result.latest_version, expected_tag.mid(1));
    QCOMPARE(result.current_version, QStringLiteral("2.2.2"));
    QVERIFY(result.has_update);
    QCOMPARE(result.repository_url, repository);
    // Compared with the checker's own field and not with the row's text, so the alias row does not
    // fix which spelling of the channel is stored.
    QCOMPARE(result.release_channel, checker.channel);
    QCOMPARE(result.release_notes, QStringLiteral("notes of ") + expected_tag);
    QCOMPARE(result.download_name, QStringLiteral("QuillmarManager.zip"));
    QCOMPARE(result.download_url, forge.asset_url(QStringLiteral("QuillmarManager.zip")));
    QCOMPARE(result.checksum_url, forge.asset_url(QStringLiteral("QuillmarManager.zip.sha256")));
    QVERIFY(result.installer_url.isEmpty());
    // The page of one release comes from the server's answer, so even the GitHub rows expect the
    // local forge here. The list page below is built from the configured repository address, so
    // those rows expect github.com there.
    QCOMPARE(result.release_url,
             forge.repository_url() + QStringLiteral("/releases/tag/") + expected_tag);
    const QString web = kind == Kind::GitHub ? QStringLiteral("https://github.com/owner/app")
                                             : forge.repository_url();
    QCOMPARE(result.releases_url, web + QStringLiteral("/releases"));
}

// The beta channel must walk down the list past entries it can't offer: the v9.0.0 draft and the
// untitled release are skipped, and the third entry, v2.5.0-rc.1, is the one reported.
void TestUpdateChecker::beta_offers_first_usable_release() {
    Forge& forge = m_api_forge;
    forge.add_release(release(QStringLiteral("v9.0.0"), false, true));
    Release untitled = release(QString());
    // An empty tag lets the name stand in for it, as release_fields_fall_back() shows. The name
    // "Release " set by the helper would therefore count as a title, so it is replaced with
    // blanks.
    untitled.name = QStringLiteral("   ");
    forge.add_release(untitled);
    forge.add_release(release(QStringLiteral("v2.5.0-rc.1"), true));
    forge.add_release(release(QStringLiteral("v2.4.0")));

    UpdateChecker checker(forge.repository_url(), QStringLiteral("2.2.2"), 8,
                          QStringLiteral("beta"));
    const Outcome outcome = run_check(checker);
    QVERIFY2(outcome.result, qPrintable(outcome.failure));
    QCOMPARE(outcome.result->latest_tag, QStringLiteral("v2.5.0-rc.1"));
}

void TestUpdateChecker::redirects_are_followed_within_limits() {
    Forge& forge = m_api_forge;
    forge.add_release(release(QStringLiteral("v2.3.0")));
    UpdateChecker checker(forge.repository_url(), QStringLiteral("2.2.2"));

    // Three requests follow from this: the latest path is redirected to /moved, /moved is
    // redirected back with a 301, and the latest path then answers with the published release. The
    // first reply is tied to a path, the second is not.
    forge.enqueue(Reply::redirect(forge.base_url() + QStringLiteral("/moved")),
                  forge.latest_path());
    forge.enqueue(Reply::redirect(forge.base_url() + forge.latest_path(), 301));
    Outcome outcome = run_check(checker);
    QVERIFY2(outcome.result, qPrintable(outcome.failure));
    QCOMPARE(outcome.result->latest_tag, QStringLiteral("v2.3.0"));
    QCOMPARE(forge.requests().size(), 3);

    // Two hops were followed above, six must be refused. Were all six followed, the seventh
    // request would reach the published v2.3.0 and the check would succeed.
    for (int hop = 0; hop < 6; ++hop)
        forge.enqueue(Reply::redirect(forge.base_url() + forge.latest_path()));
    // Both refusals show the user the same sentence, so only the log text tells too many hops from
    // a forbidden target.
    const QString refused =
        QStringLiteral("Сервер обновлений перенаправил запрос на недопустимый адрес.");
    outcome = run_check(checker);
    QVERIFY(!outcome.result);
    QCOMPARE(outcome.failure, refused);
    QVERIFY2(outcome.log_text.contains(QStringLiteral("Too many redirects")),
             qPrintable(outcome.log_text));

    // A redirect to a different host must be refused before it is followed. The reserved .example
    // name would not resolve anyway, but that would give a connection failure and not this text.
    forge.enqueue(Reply::redirect(QStringLiteral("http://forge.example/elsewhere")));
    outcome = run_check(checker);
    QVERIFY(!outcome.result);
    QCOMPARE(outcome.failure, refused);
    QVERIFY2(outcome.log_text.contains(QStringLiteral("untrusted")), qPrintable(outcome.log_text));
}

void TestUpdateChecker::failures_data() {
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("with_release");
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<QString>("expected"); // the whole text, or its start when it ends in ": "
    QTest::addColumn<QString>("logged");   // what the log text adds; empty: the shown text

    // Used alone, this prefix ends in ": ", so failures() checks only the start and that something
    // follows. With a sentence appended it is compared as a whole.
    const QString other = QStringLiteral("Не удалось проверить обновления: ");
    const QString stable = QStringLiteral("stable");
    const QString beta = QStringLiteral("beta");
    const auto answer = [](const QByteArray& body) {
        return QList<Reply>{Reply::answer(200, body)};
    };

    // Nothing is published and nothing queued, so the 404 is the forge's own answer to a request
    // for the latest release.
    QTest::newRow("stable, no release published")
        << stable << false << QList<Reply>{}
        << QStringLiteral("Ошибка HTTP при проверке обновлений: 404")
        << QStringLiteral(" (HTTP 404 from 127.0.0.1)");
    QTest::newRow("server error") << beta << true << QList<Reply>{Reply::answer(500, "oops")}
                                  << QStringLiteral("Ошибка HTTP при проверке обновлений: 500")
                                  << QStringLiteral(" (HTTP 500 from 127.0.0.1)");
    // The delay must outlast the time-out of 1 that failures() gives the checker. Raising that
    // time-out means raising the delays in this table as well.
    QTest::newRow("no answer within the time-out")
        << stable << true << QList<Reply>{Reply::delay(4000)}
        << QStringLiteral("Сервер обновлений не ответил вовремя.")
        << QStringLiteral(" (Request to 127.0.0.1 failed: Timeout was reached");
    QTest::newRow("connection dropped after the head")
        << stable << true << QList<Reply>{Reply::drop()}
        << QStringLiteral("Соединение с сервером обновлений прервано.")
        << QStringLiteral(" (Request to 127.0.0.1 failed: ");
    QTest::newRow("body cut off") << stable << true << QList<Reply>{Reply::cut_off(20)} << other
                                  << QStringLiteral(" (Request to 127.0.0.1 failed: ");
    // A time-out while the body is being read gets the general prefix in front of its sentence.
    // The same time-out before any answer, as in the row further up, is shown without it.
    QTest::newRow("body stalls") << beta << true << QList<Reply>{Reply::stall(1, 6000)}
                                 << other + QStringLiteral("Сервер обновлений не ответил вовремя.")
                                 << QStringLiteral(
                                        " (Request to 127.0.0.1 failed: Timeout was reached");
    // One byte above the limit: 8 * 1024 * 1024 + 1 = 8388609. The body is all blanks, so the size
    // must be noticed before parsing, or a JSON error would be reported instead.
    QTest::newRow("answer over 8 MiB")
        << stable << true << answer(QByteArray(8 * 1024 * 1024 + 1, ' '))
        << other + QStringLiteral("Сервер обновлений прислал слишком большой ответ.")
        << QStringLiteral(" (Answer from 127.0.0.1 is larger than ");
    // The byte 0xFF can't occur in UTF-8. The answer has to be rejected for its encoding and not
    // decoded with a replacement character, which would leave a readable tag.
    QTest::newRow("not UTF-8") << stable << true << answer("{\"tag_name\": \"v3\xff\"}")
                               << other + QStringLiteral("ответ сервера не в кодировке UTF-8")
                               << QString();
    QTest::newRow("not JSON") << stable << true << answer("<html>busy</html>") << other
                              << QString();
    QTest::newRow("stable, a list")
        << stable << true << answer("[]")
        << QStringLiteral("Сервер вернул некорректный ответ релиза.") << QString();
    // A bare string is valid JSON, so this must give the message about a wrong release answer and
    // not a parse error.
    QTest::newRow("stable, a JSON text")
        << stable << true << answer("\"v3.0.0\"")
        << QStringLiteral("Сервер вернул некорректный ответ релиза.") << QString();
    QTest::newRow("beta, an object")
        << beta << true << answer("{\"tag_name\": \"v3.0.0\"}")
        << QStringLiteral("Сервер вернул некорректный ответ списка релизов.") << QString();
    QTest::newRow("beta, empty list")
        << beta << true << answer("[]")
        << QStringLiteral("В канале beta не найдено доступных релизов.") << QString();
    // Each entry is passed over for its own reason: a draft, a blank tag, a number and a null. A
    // tag of one blank is not empty, so the name "x" does not replace it.
    QTest::newRow("beta, drafts, untitled and non-objects only")
        << beta << true
        << answer(R"([{"tag_name": "v3", "draft": true}, {"tag_name": " ", "name": "x"}, 7, null])")
        << QStringLiteral("В канале beta не найдено доступных релизов.") << QString();
    // Stricter than the release list in the row before: an asset that is not an object fails the
    // whole check and is not skipped.
    QTest::newRow("asset not an object")
        << stable << true << answer(R"({"tag_name": "v3", "assets": ["app.zip"]})")
        << other + QStringLiteral("элемент \"assets\" релиза не является объектом") << QString();
    // A number is not converted to text, so 3 does not become the tag "3".
    QTest::newRow("tag not text") << stable << true << answer(R"({"tag_name": 3})")
                                  << other + QStringLiteral(
                                                 "поле \"tag_name\" релиза не является текстом")
                                  << QString();
    QTest::newRow("asset address not text")
        << stable << true
        << answer(
               R"({"tag_name": "v3", "assets": [{"name": "a.zip", "browser_download_url": {}}]})")
        << other + QStringLiteral("поле \"browser_download_url\" файла релиза не является текстом")
        << QString();
}

void TestUpdateChecker::failures() {
    QFETCH(QString, channel);
    QFETCH(bool, with_release);
    QFETCH(QList<Reply>, replies);
    QFETCH(QString, expected);
    QFETCH(QString, logged);

    Forge& forge = m_api_forge;
    // With a release published, a checker that ignored the queued reply or tried again after it
    // would succeed, and the row would fail. The rows therefore also fix that the first bad answer
    // ends the check.
    if (with_release)
        forge.add_release(release(QStringLiteral("v2.3.0")));
    for (const Reply& reply : replies)
        forge.enqueue(reply);
    UpdateChecker checker(forge.repository_url(), QStringLiteral("2.2.2"), 1, channel);
    const Outcome outcome = run_check(checker);

    QVERIFY(!outcome.result);
    // Prefix rows also demand that the text is longer than the prefix, so a message that stops
    // after the colon does not pass.
    if (expected.endsWith(QStringLiteral(": ")))
        QVERIFY2(outcome.failure.startsWith(expected) && outcome.failure.size() > expected.size(),
                 qPrintable(outcome.failure));
    else
        QCOMPARE(outcome.failure, expected);
    // The technical detail goes to the log only, after the shown text.
    if (logged.isEmpty())
        QCOMPARE(outcome.log_text, outcome.failure);
    else
        QVERIFY2(outcome.log_text.startsWith(outcome.failure + logged),
                 qPrintable(outcome.log_text));
    // The host may appear in the log text, as the table expects, but must stay out of what the
    // user sees.
    QVERIFY2(!outcome.failure.contains(QStringLiteral("127.0.0.1")), qPrintable(outcome.failure));
}

// Uses a forge of its own, because stopping a shared one would break the tests after it. The
// address is read while the server is up; once it has stopped, nothing listens on that port and
// the connection is refused.
void TestUpdateChecker::no_connection() {
    Forge closed;
    closed.start();
    const QString repository = closed.repository_url();
    closed.stop();
    UpdateChecker checker(repository, QStringLiteral("2.2.2"), 2);
    const Outcome outcome = run_check(checker);
    QVERIFY(!outcome.result);
    QCOMPARE(outcome.failure, QStringLiteral("Нет соединения с сервером обновлений."));
    QVERIFY2(outcome.log_text.startsWith(outcome.failure +
                                         QStringLiteral(" (Request to 127.0.0.1 failed: "
                                                        "Couldn't connect to server")),
             qPrintable(outcome.log_text));
}

void TestUpdateChecker::unusable_repository_address_data() {
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("log_text");
    // Here the log text is a sentence of its own and not the shown text with details added, which
    // is why this table has a full log_text column.
    QTest::newRow("empty") << QString()
                           << QStringLiteral("Адрес обновлений не настроен в этой сборке.")
                           << QStringLiteral("Не задан URL репозитория обновлений.");
    // The path needs at least an owner and a repository; one segment is refused just like none.
    QTest::newRow("one segment") << QStringLiteral("https://forge.example/owner")
                                 << QStringLiteral("Некорректный URL репозитория обновлений.")
                                 << QStringLiteral("Некорректный URL репозитория обновлений.");
    QTest::newRow("host only") << QStringLiteral("https://forge.example")
                               << QStringLiteral("Некорректный URL репозитория обновлений.")
                               << QStringLiteral("Некорректный URL репозитория обновлений.");
}

void TestUpdateChecker::unusable_repository_address() {
    QFETCH(QString, repository);
    QFETCH(QString, expected);
    QFETCH(QString, log_text);
    // Building a checker with a bad address must work; the problem is reported by run() through
    // the usual failure signal.
    UpdateChecker checker(repository, QStringLiteral("2.2.2"));
    const Outcome outcome = run_check(checker);
    QVERIFY(!outcome.result);
    QCOMPARE(outcome.failure, expected);
    QCOMPARE(outcome.log_text, log_text);
}

void TestUpdateChecker::github_host_is_a_whole_label_data() {
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QString>("expected_api");
    const QString github = QStringLiteral("https://api.github.com/repos/o/r/releases/latest");
    QTest::newRow("github.com") << QStringLiteral("https://github.com/o/r") << github;
    QTest::newRow("www, upper case") << QStringLiteral("https://WWW.GitHub.com/o/r") << github;
    // Ends in the letters "github.com" without a dot before them, so a plain suffix test would
    // wrongly send it to the GitHub API.
    QTest::newRow("suffix of another name")
        << QStringLiteral("https://evilgithub.com/o/r")
        << QStringLiteral("https://evilgithub.com/api/v1/repos/o/r/releases/latest");
    // The opposite case: the host starts with github.com but belongs to another domain, so a
    // prefix or substring test would be wrong as well.
    QTest::newRow("github.com as a sub-domain elsewhere")
        << QStringLiteral("https://github.com.forge.example/o/r")
        << QStringLiteral("https://github.com.forge.example/api/v1/repos/o/r/releases/latest");
    // Scheme, port and the whole path have to survive: /group/sub/r goes after /repos in full and
    // is not cut down to two segments.
    QTest::newRow("own forge with port, deep path")
        << QStringLiteral("http://127.0.0.1:3000/group/sub/r")
        << QStringLiteral("http://127.0.0.1:3000/api/v1/repos/group/sub/r/releases/latest");
}

void TestUpdateChecker::github_host_is_a_whole_label() {
    QFETCH(QString, repository);
    QFETCH(QString, expected_api);
    // Only the address is built. Without run() no request goes out, so real host names can be used
    // in the table.
    QCOMPARE(UpdateChecker(repository, QStringLiteral("2.2.2")).api_url(), expected_api);
}

void TestUpdateChecker::version_rule_data() {
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    QTest::newRow("v2.2.3 vs 2.2.2") << QStringLiteral("v2.2.3") << QStringLiteral("2.2.2") << true;
    // Parts are compared as numbers: 10 is above 9, although as text "10" sorts before "9".
    QTest::newRow("2.10 vs 2.9.9") << QStringLiteral("2.10") << QStringLiteral("2.9.9") << true;
    QTest::newRow("2.2.3-beta.1 vs 2.2.3")
        << QStringLiteral("2.2.3-beta.1") << QStringLiteral("2.2.3") << false;
    // Only the first three numbers count, so the trailing 4 does not make a newer version.
    QTest::newRow("1.2.3.4 vs 1.2.3")
        << QStringLiteral("1.2.3.4") << QStringLiteral("1.2.3") << false;
    // A missing part counts as zero. This row and the next check it both ways round, since equal
    // versions must not be newer in either direction.
    QTest::newRow("2.2 vs 2.2.0") << QStringLiteral("2.2") << QStringLiteral("2.2.0") << false;
    QTest::newRow("2.2.0 vs 2.2") << QStringLiteral("2.2.0") << QStringLiteral("2.2") << false;
    // Text without digits must not rank above even 0.0.0, so an odd tag never offers an update
    // here.
    QTest::newRow("no digits") << QStringLiteral("latest") << QStringLiteral("0.0.0") << false;
    QTest::newRow("older") << QStringLiteral("2.2.1") << QStringLiteral("2.2.2") << false;
    QTest::newRow("first number decides")
        << QStringLiteral("3.0.0") << QStringLiteral("2.99.99") << true;
    // Too large for a 64-bit integer. It must still rank above 2 and not overflow or fall back to
    // zero.
    QTest::newRow("huge number") << QStringLiteral("99999999999999999999999.0")
                                 << QStringLiteral("2.2.2") << true;
    // Pre-releases: numbers first, a release above its pre-releases, identifiers one by one.
    const auto row = [](const char* latest, const char* current, bool newer) {
        QTest::addRow("%s vs %s", latest, current)
            << QString::fromLatin1(latest) << QString::fromLatin1(current) << newer;
    };
    // Becomes 2.2.0-rc.5, and its third number, 0, is already below 2, so the pre-release part is
    // not reached.
    row("v2.2-rc.5", "2.2.2", false);
    row("2.2.2", "2.2.2-rc.5", true);
    row("v2.2.2", "v2.2.2-rc.5", true);
    row("2.2.2-rc.5", "2.2.2", false);
    row("2.2.3-rc.1", "2.2.2", true);
    row("2.2.2-rc.10", "2.2.2-rc.9", true);
    row("2.2.2-rc.9", "2.2.2-rc.10", false);
    // When all shared identifiers are equal, the longer list wins: rc.1 is above rc.
    row("2.2.2-rc.1", "2.2.2-rc", true);
    row("2.2.2-rc.1", "2.2.2-beta.9", true);
    // The first identifier decides, beta above alpha, so the extra ".1" on the other side does not
    // matter.
    row("2.2.2-beta", "2.2.2-alpha.1", true);
    // A textual identifier ranks above a numeric one.
    row("2.2.2-alpha", "2.2.2-1", true);
    // Letter case is ignored, so 2 against 1 decides. By character code "RC" sorts before "rc",
    // and the answer would be false.
    row("2.2.2-RC.2", "2.2.2-rc.1", true);
    row("2.2.2-rc.1", "2.2.2-rc.1", false);
    // The numbers differ only in their last digit and exceed 64 bits. Converting them to a
    // floating-point value would make them look equal.
    row("2.2.2-rc.100000000000000000000001", "2.2.2-rc.100000000000000000000000", true);
    // Build metadata after the plus sign is dropped before comparing. The next row shows the same
    // with pre-releases: rc.2 beats rc.1 although its build number is lower.
    row("2.2.2+build.7", "2.2.2", false);
    row("2.2.2-rc.2+build.1", "2.2.2-rc.1+build.9", true);
}

void TestUpdateChecker::version_rule() {
    QFETCH(QString, latest);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    QCOMPARE(_is_newer_version(latest, current), newer);
}

void TestUpdateChecker::asset_choice_data() {
    QTest::addColumn<QStringList>("assets");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("installer");
    QTest::addColumn<QString>("checksum");

    QTest::newRow("zip not first")
        << QStringList{QStringLiteral("notes.txt"), QStringLiteral("app.zip"),
                       QStringLiteral("app.zip.sha256")}
        << QStringLiteral("app.zip") << QString() << QStringLiteral("app.zip.sha256");
    // The generic list comes first, but a checksum file whose name contains the archive's name is
    // preferred. The match ignores case: "App.ZIP.sha256.txt" belongs to "app.zip".
    QTest::newRow("checksum naming the archive wins")
        << QStringList{QStringLiteral("checksums.txt"), QStringLiteral("app.zip"),
                       QStringLiteral("App.ZIP.sha256.txt")}
        << QStringLiteral("app.zip") << QString() << QStringLiteral("App.ZIP.sha256.txt");
    QTest::newRow("only checksums.txt")
        << QStringList{QStringLiteral("app.zip"), QStringLiteral("checksums.txt")}
        << QStringLiteral("app.zip") << QString() << QStringLiteral("checksums.txt");
    QTest::newRow("SHA256SUMS.txt")
        << QStringList{QStringLiteral("SHA256SUMS.txt"), QStringLiteral("app.zip")}
        << QStringLiteral("app.zip") << QString() << QStringLiteral("SHA256SUMS.txt");
    // Without a zip the setup program serves as both archive and installer, so the two results
    // name the same file.
    QTest::newRow("setup only: archive and installer")
        << QStringList{QStringLiteral("AppSetup.exe")} << QStringLiteral("AppSetup.exe")
        << QStringLiteral("AppSetup.exe") << QString();
    // Extensions match in any case, "Installer" in the name counts like "Setup", and the zip is
    // still chosen as archive although the exe is listed first.
    QTest::newRow("upper-case extensions")
        << QStringList{QStringLiteral("App-Installer.EXE"), QStringLiteral("APP.ZIP")}
        << QStringLiteral("APP.ZIP") << QStringLiteral("App-Installer.EXE") << QString();
    // An exe is not enough to be an installer; its name has to say so.
    QTest::newRow("exe without setup in its name")
        << QStringList{QStringLiteral("app.exe"), QStringLiteral("app.zip")}
        << QStringLiteral("app.zip") << QString() << QString();
    QTest::newRow("no assets") << QStringList{} << QString() << QString() << QString();
}

void TestUpdateChecker::asset_choice() {
    QFETCH(QStringList, assets);
    QFETCH(QString, archive);
    QFETCH(QString, installer);
    QFETCH(QString, checksum);

    const UpdateResult result = _extract_release_payload(
        release_with_assets(assets), QStringLiteral("https://f.example/o/r"),
        QStringLiteral("2.2.2"), QStringLiteral("https://f.example/o/r/releases"));
    // Mirrors the addresses made by release_with_assets(). An empty name means nothing was chosen,
    // so the address must be empty too and not the bare prefix.
    const auto url = [](const QString& name) {
        return name.isEmpty() ? QString() : QStringLiteral("https://dl.example/") + name;
    };
    QCOMPARE(result.download_name, archive);
    QCOMPARE(result.download_url, url(archive));
    QCOMPARE(result.installer_name, installer);
    QCOMPARE(result.installer_url, url(installer));
    QCOMPARE(result.checksum_url, url(checksum));
    // Holds for the row without assets as well: whether there is an update depends on the
    // versions, not on there being something to download.
    QVERIFY(result.has_update);
}

void TestUpdateChecker::release_fields_fall_back() {
    const QString page = QStringLiteral("https://f.example/o/r/releases");
    // Each field needs its fallback: the empty tag takes the name, the null page address takes the
    // releases page, and notes made of white space become empty. There is no "assets" key either,
    // which must not be an error.
    UpdateResult result = _extract_release_payload(
        QJsonObject{{QStringLiteral("tag_name"), QString()},
                    {QStringLiteral("name"), QStringLiteral("vV 2.3.0 ")},
                    {QStringLiteral("html_url"), QJsonValue::Null},
                    {QStringLiteral("body"), QStringLiteral(" \n ")}},
        QStringLiteral("https://f.example/o/r"), QStringLiteral("2.2.2"), page);
    // The tag keeps the name exactly, trailing blank included. Only the version is cleaned: "vV
    // 2.3.0 " loses both letters and the blanks and becomes "2.3.0".
    QCOMPARE(result.latest_tag, QStringLiteral("vV 2.3.0 "));
    QCOMPARE(result.latest_version, QStringLiteral("2.3.0"));
    QCOMPARE(result.release_url, page);
    QVERIFY(result.release_notes.isEmpty());
    QVERIFY(result.has_update);

    // An object with no fields is accepted without an error. It yields an empty version, which
    // must not count as newer than 2.2.2.
    result = _extract_release_payload(QJsonObject{}, QStringLiteral("https://f.example/o/r"),
                                      QStringLiteral("2.2.2"), page);
    QVERIFY(result.latest_tag.isEmpty());
    QVERIFY(result.latest_version.isEmpty());
    QVERIFY(!result.has_update);
}

// Starts the tests with a core application only, so no display is needed. The moc include after it
// is required because a class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "test_update_checker.moc"
