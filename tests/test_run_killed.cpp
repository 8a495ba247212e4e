#include "app_paths.h"
#include "run_report.h"
#include "test_support.h"
#include "vk_sandbox.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

// The program killed while VK works through a batch of removals, and started again: the
// report names every pair of that request, its result unknown, and says how it ended.
class TestRunKilled : public QObject {
    Q_OBJECT

    QTemporaryDir m_base;
    vk_sandbox::Sandbox m_sandbox;

    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments,
                                    const QList<std::pair<QString, QString>>& variables = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
        environment.insert(u"XDG_DATA_HOME"_s, m_base.path());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"QUILLMAR_VK_API_URL"_s, m_sandbox.api_url());
        environment.insert(u"QUILLMAR_VK_OAUTH_URL"_s, m_sandbox.oauth_url());
        environment.insert(u"QUILLMAR_VK_BATCH"_s, u"1"_s);
        environment.remove(u"QUILLMAR_UPDATE_URL"_s);
        environment.remove(u"QUILLMAR_UPDATE_REPOSITORY"_s);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(m_base.path());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        return process;
    }

    static void kill(QProcess& process) {
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(10000));
    }

private slots:
    void killed_mid_batch_and_started_again() {
        QVERIFY(m_base.isValid());
        fix_data_paths(m_base.path());
        m_sandbox.start();
        const QString token = u"killed-run-token"_s;
        m_sandbox.add_token(token);
        for (const qint64 id : {11, 12, 13})
            m_sandbox.add_user({id, QStringLiteral("Имя%1").arg(id), u"Фамилия"_s, {}});
        for (int index = 1; index <= 2; ++index)
            m_sandbox.add_chat(
                {0, QStringLiteral("QM офис %1").arg(index), 0, {11, 12, 13}, {}, true});
        // Each removal of the batch takes a while: the kill comes after VK did the first.
        for (int pair = 0; pair < 6; ++pair)
            m_sandbox.enqueue(u"messages.removeChatUser"_s, Reply::delay(pair == 0 ? 0 : 400));
        QVERIFY(QDir().mkpath(APP_DATA_DIR()));
        QVERIFY(test_support::write_file(
            TOKEN_FILE(),
            QStringLiteral(R"({"token": "%1", "expiration_time": 0, "encrypted": false})")
                .arg(token)
                .toUtf8()));

        // The real program, with a plugin that ticks the chats, enters the links and starts
        // the removal as the operator would.
        const auto driver =
            start(QStringLiteral(QUILLMAR_PROGRAM), {},
                  {{u"QT_PLUGIN_PATH"_s, QStringLiteral(OPERATOR_PLUGINS)},
                   {u"QT_QPA_GENERIC_PLUGINS"_s, u"quillmar-operator"_s},
                   {u"QUILLMAR_OPERATOR_LINKS"_s, u"vk.com/id11;vk.com/id12;vk.com/id13"_s}});
        QVERIFY(driver->waitForStarted());
        const auto carried = [this] {
            int count = 0;
            for (const auto& call : m_sandbox.requests(u"messages.removeChatUser"_s))
                count += call.carried_out;
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(carried() >= 1, 30000);
        kill(*driver);

        const QStringList reports =
            QDir(RunReport::default_dir()).entryList({u"*.txt"_s}, QDir::Files);
        QCOMPARE(reports.size(), 1);
        const QString path = QDir(RunReport::default_dir()).filePath(reports.first());
        QCOMPARE(test_support::read_lines(path).filter(u"\tотправлено\tзапрос 1\t"_s).size(), 6);

        // The next start seals it.
        const auto program = start(QStringLiteral(QUILLMAR_PROGRAM), {});
        QVERIFY(program->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            test_support::read_lines(path).join(u'\n').contains(u"отчёт не был завершён"_s), 30000);
        kill(*program);
        const QStringList lines = test_support::read_lines(path);
        const QStringList unknown =
            lines.filter(u"\tошибка\tрезультат неизвестен (программа прекратила работу до "
                         u"ответа на запрос 1)\t"_s);
        QCOMPARE(unknown.size(), 6);
        QVERIFY2(lines.last().endsWith(u"результат неизвестен (пар: 6): их запрос был в пути."_s),
                 qPrintable(lines.last()));
        QVERIFY(lines.contains(
            u"Итого: Выполнено: 0, пропущено: 0, ошибок: 6, не выполнено: 0, всего: 6."_s));
    }
};

QTEST_GUILESS_MAIN(TestRunKilled)
#include "test_run_killed.moc"
