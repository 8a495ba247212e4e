#include "pair_verdict.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int NO_ERROR = 0;

PairOutcome tried_pair(int code, const QString& message, qint64 chat_id = 1) {
    PairOutcome outcome;
    outcome.chat_id = chat_id;
    outcome.chat_title = QStringLiteral("QM офис Москва");
    outcome.user_id = 100001;
    outcome.user_name = QStringLiteral("Иван Петров");
    outcome.tried = true;
    if (code != NO_ERROR) {
        outcome.error = VkApiError::from_error_object(
            {{QStringLiteral("error_code"), code}, {QStringLiteral("error_msg"), message}});
        outcome.line = QStringLiteral("✗ Ошибка для 'Иван Петров' в 'QM офис Москва': ") +
                       outcome.error->raw_text();
    } else {
        outcome.line = QStringLiteral("✓ 'Иван Петров' исключен из 'QM офис Москва'.");
    }
    return outcome;
}

} // namespace

class TestPairVerdict : public QObject {
    Q_OBJECT

private slots:
    void verdict_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<PairOutcome>("outcome");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason_text");

        const auto row = [](const char* name, const char* action, const PairOutcome& outcome,
                            PairResult result, const QString& reason_text) {
            QTest::newRow(name) << QString::fromLatin1(action) << outcome << int(result)
                                << reason_text;
        };
        const QString not_found = QStringLiteral("User not found in chat");
        const QString already = QStringLiteral("Access denied: user already in chat");
        const QString denied = QStringLiteral("Access denied");
        const QString not_admin = QStringLiteral("You are not admin of this chat");

        for (const char* action : {"remove", "add", "admin"})
            row(QByteArray("done, ").append(action).constData(), action, tried_pair(NO_ERROR, {}),
                PairResult::Done, {});

        row("remove, not in chat: skipped", "remove", tried_pair(935, not_found),
            PairResult::Skipped,
            QStringLiteral("не состоит в чате ([935] User not found in chat)"));
        row("admin, not in chat: failed", "admin", tried_pair(935, not_found), PairResult::Failed,
            QStringLiteral("не состоит в чате ([935] User not found in chat)"));
        row("add, already in chat: skipped", "add", tried_pair(15, already), PairResult::Skipped,
            QStringLiteral("уже в чате ([15] Access denied: user already in chat)"));
        row("add, already in chat, other case: skipped", "add",
            tried_pair(15, QStringLiteral("Access denied: User Already In Chat")),
            PairResult::Skipped,
            QStringLiteral("уже в чате ([15] Access denied: User Already In Chat)"));
        row("add, plain access denied: failed", "add", tried_pair(15, denied), PairResult::Failed,
            QStringLiteral("нет доступа ([15] Access denied)"));
        row("remove, 'already in chat' is not harmless there", "remove", tried_pair(15, already),
            PairResult::Failed,
            QStringLiteral("нет доступа ([15] Access denied: user already in chat)"));
        row("remove, not admin", "remove", tried_pair(925, not_admin), PairResult::Failed,
            QStringLiteral("нет прав администратора в этом чате ([925] You are not admin of this "
                           "chat)"));
        row("add, bad user id", "add", tried_pair(113, QStringLiteral("Invalid user id")),
            PairResult::Failed, QStringLiteral("неверный ID пользователя ([113] Invalid user id)"));
        row("rate limit after retries", "remove",
            tried_pair(6, QStringLiteral("Too many requests per second")), PairResult::Failed,
            QStringLiteral("слишком много запросов в секунду, повторы не помогли ([6] Too many "
                           "requests per second)"));
        row("flood control after retries", "add", tried_pair(9, QStringLiteral("Flood control")),
            PairResult::Failed,
            QStringLiteral("слишком много однотипных действий, повторы не помогли ([9] Flood "
                           "control)"));
        row("server error after retries", "admin",
            tried_pair(10, QStringLiteral("Internal server error")), PairResult::Failed,
            QStringLiteral(
                "внутренняя ошибка VK, повторы не помогли ([10] Internal server error)"));
        row("unknown code keeps VK's text", "remove", tried_pair(4242, QStringLiteral("Odd")),
            PairResult::Failed, QStringLiteral("ошибка VK ([4242] Odd)"));

        PairOutcome own_error = tried_pair(NO_ERROR, {});
        own_error.error = VkApiError::with_own_code(std::nullopt, QStringLiteral("broken answer"));
        row("an error without a code", "add", own_error, PairResult::Failed,
            QStringLiteral("ошибка (broken answer)"));

        PairOutcome bad_chat = tried_pair(NO_ERROR, {}, 0);
        bad_chat.line = QStringLiteral("✗ Ошибка ID чата: 0 (Иван Петров)");
        row("admin, chat id check", "admin", bad_chat, PairResult::Failed,
            QStringLiteral("неверный ID чата"));
        PairOutcome line_only = tried_pair(NO_ERROR, {});
        line_only.line = QStringLiteral("✗ Ошибка ID чата: x (Иван Петров)");
        row("a refusal known only by its line", "remove", line_only, PairResult::Failed,
            QStringLiteral("ошибка (✗ Ошибка ID чата: x (Иван Петров))"));

        PairOutcome untried;
        untried.chat_id = 1;
        untried.user_id = 100001;
        row("untried", "remove", untried, PairResult::Untried,
            QStringLiteral("операция закончилась раньше"));
        untried.error = VkApiError::from_error_object(
            {{QStringLiteral("error_code"), 29},
             {QStringLiteral("error_msg"), QStringLiteral("Rate limit reached")}});
        row("untried, where VK's quota ended the run", "remove", untried, PairResult::Untried,
            QStringLiteral("операция закончилась раньше ([29] Rate limit reached)"));

        // Only an answer of 1 says the action was carried out; the reason shows what came.
        const QList<std::tuple<const char*, QJsonValue, QString>> answers{
            {"answer 1", 1, {}},
            {"answer 0", 0, u"0"_s},
            {"answer null", QJsonValue(), u"null"_s},
            {"answer false", false, u"false"_s},
            {"answer \"1\"", u"1"_s, u"\"1\""_s},
            {"answer 2", 2, u"2"_s},
            {"answer an object", QJsonObject{{u"a"_s, 1}}, u"объект"_s},
        };
        for (const auto& [name, answer, shown] : answers) {
            PairOutcome answered = tried_pair(NO_ERROR, {});
            answered.answer = answer;
            row(name, "add", answered, shown.isEmpty() ? PairResult::Done : PairResult::Failed,
                shown.isEmpty() ? QString()
                                : u"VK не выполнил действие (ответ VK: "_s + shown + u')');
        }
        PairOutcome lost = tried_pair(NO_ERROR, {});
        lost.unknown = QStringLiteral("соединение с сервером VK прервано");
        row("sent, its answer lost", "remove", lost, PairResult::Failed,
            QStringLiteral("результат неизвестен (соединение с сервером VK прервано)"));
    }

    void verdict() {
        QFETCH(QString, action);
        QFETCH(PairOutcome, outcome);
        QFETCH(int, result);
        QFETCH(QString, reason_text);

        const PairVerdict verdict = pair_verdict(action, outcome);
        QCOMPARE(int(verdict.result), result);
        QCOMPARE(verdict.reason_text(), reason_text);
    }

    void summary_counts_each_result() {
        PairCounts counts;
        for (PairResult result :
             {PairResult::Done, PairResult::Done, PairResult::Skipped, PairResult::Failed,
              PairResult::Failed, PairResult::Failed, PairResult::Untried})
            counts.add(result);
        QCOMPARE(
            pair_counts_summary(counts),
            QStringLiteral("Выполнено: 2, пропущено: 1, ошибок: 3, не выполнено: 1, всего: 7."));
    }
};

QTEST_GUILESS_MAIN(TestPairVerdict)
#include "test_pair_verdict.moc"
