#include "run_pairs.h"

#include <QTest>

namespace {

PairOutcome reported(qint64 chat_id, qint64 user_id, const QString& line) {
    PairOutcome pair;
    pair.chat_id = chat_id;
    pair.chat_title = QStringLiteral("QM офис Москва");
    pair.user_id = user_id;
    pair.user_name = QStringLiteral("Иван Петров");
    pair.tried = true;
    pair.line = line;
    return pair;
}

// "chat/user" of each pair, with "+" for a tried one.
QStringList described(const PairOutcomes& pairs) {
    QStringList items;
    for (const PairOutcome& pair : pairs)
        items.append(QStringLiteral("%1/%2%3")
                         .arg(pair.chat_id)
                         .arg(pair.user_id)
                         .arg(pair.tried ? QStringLiteral("+") : QString()));
    return items;
}

} // namespace

class TestRunPairs : public QObject {
    Q_OBJECT

private slots:
    void planned_chat_by_chat_untried() {
        const PairOutcomes pairs = run_pairs::planned(
            {{1, QStringLiteral("QM офис Москва")}, {145, QStringLiteral("QM офис Москва")}},
            {{100001, QStringLiteral("Иван Петров")}, {100002, QStringLiteral("Анна Смирнова")}});
        QCOMPARE(described(pairs),
                 (QStringList{QStringLiteral("1/100001"), QStringLiteral("1/100002"),
                              QStringLiteral("145/100001"), QStringLiteral("145/100002")}));
        QCOMPARE(pairs.at(3).chat_title, QStringLiteral("QM офис Москва"));
        QCOMPARE(pairs.at(3).user_name, QStringLiteral("Анна Смирнова"));
    }

    void reported_pairs_take_their_places() {
        const PairOutcomes planned = run_pairs::planned(
            {{1, QStringLiteral("QM офис Москва")}, {145, QStringLiteral("QM офис Москва")}},
            {{100001, QStringLiteral("Иван Петров")}, {100002, QStringLiteral("Анна Смирнова")}});
        // A run stopped after two pairs; a retry reported a pair out of the plan's order.
        const PairOutcomes merged = run_pairs::with_reported(
            planned, {reported(1, 100001, QStringLiteral("✓ a")),
                      reported(145, 100002, QStringLiteral("✓ b")),
                      reported(999, 100001, QStringLiteral("✓ not planned"))});
        QCOMPARE(described(merged),
                 (QStringList{QStringLiteral("1/100001+"), QStringLiteral("1/100002"),
                              QStringLiteral("145/100001"), QStringLiteral("145/100002+")}));
        QCOMPARE(merged.at(3).line, QStringLiteral("✓ b"));
    }
};

QTEST_GUILESS_MAIN(TestRunPairs)
#include "test_run_pairs.moc"
