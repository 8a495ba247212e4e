#include "chat_list_model.h"
#include "chat_tabs.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// "1:QM офис Москва;145:QM офис Москва" → chat records.
QList<ChatRecord> chats_of(const QString& text) {
    QList<ChatRecord> chats;
    for (const QString& item : text.split(u';', Qt::SkipEmptyParts))
        chats.append({item.section(u':', 0, 0).toLongLong(), item.section(u':', 1)});
    return chats;
}

QList<qint64> ids_of(const QList<ChatRecord>& chats) {
    QList<qint64> ids;
    for (const ChatRecord& chat : chats)
        ids.append(chat.id);
    return ids;
}

// How the tabs are emptied before the second load.
enum Reload { Direct, KeepingTicks, KeepingTicksTwice, Forgetting };

} // namespace

class TestChatTabs : public QObject {
    Q_OBJECT

private slots:
    // A title with line breaks stays one row high, its id in sight; the rest of it is kept.
    void title_shown_on_one_line_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"QM офис  Москва"_s << u"QM офис  Москва (id: 7)"_s;
        QTest::newRow("LF") << u"QM офис\nМосква"_s << u"QM офис Москва (id: 7)"_s;
        QTest::newRow("CR LF, twice") << u"QM\r\nофис\r\n"_s << u"QM офис  (id: 7)"_s;
        QTest::newRow("lone CR") << u"QM\rофис"_s << u"QM офис (id: 7)"_s;
        QTest::newRow("Unicode separators")
            << u"QM\u2028офис\u2029склад"_s << u"QM офис склад (id: 7)"_s;
    }
    void title_shown_on_one_line() {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        ChatListModel model;
        model.set_chats({{7, title}});
        QCOMPARE(model.data(model.index(0)).toString(), shown);
        QCOMPARE(model.chats().first().title, title);
        QCOMPARE(model.tab_of_row(0), ChatListModel::tab_of(title));
    }

    void ticks_survive_a_reload_data() {
        QTest::addColumn<int>("reload");
        QTest::addColumn<QString>("second_load");
        QTest::addColumn<QList<qint64>>("selected");
        QTest::addColumn<int>("gone");

        // First load: three offices with one title (ids 1, 145, 289) and a shop; 1, 145 and
        // 7 are ticked.
        QTest::newRow("the same chats again")
            << int(KeepingTicks)
            << QStringLiteral("1:QM офис Москва;145:QM офис Москва;289:QM офис Москва;7:QM "
                              "розница 7")
            << QList<qint64>{1, 145, 7} << 0;
        QTest::newRow("a ticked chat is gone")
            << int(KeepingTicks)
            << QStringLiteral("289:QM офис Москва;1:QM офис Москва;7:QM розница 7")
            << QList<qint64>{1, 7} << 1;
        QTest::newRow("a ticked chat renamed into another tab keeps its tick")
            << int(KeepingTicks)
            << QStringLiteral("1:QM офис Москва;145:QM офис Москва;7:QM склад 7")
            << QList<qint64>{1, 145, 7} << 0;
        QTest::newRow("every ticked chat gone")
            << int(KeepingTicks) << QStringLiteral("289:QM офис Москва") << QList<qint64>{} << 3;
        QTest::newRow("loaded over the rows shown")
            << int(Direct) << QStringLiteral("145:QM офис Москва;7:QM розница 7")
            << QList<qint64>{145, 7} << 1;
        QTest::newRow("two reloads before the chats arrive")
            << int(KeepingTicksTwice) << QStringLiteral("1:QM офис Москва;7:QM розница 7")
            << QList<qint64>{1, 7} << 1;
        QTest::newRow("signed out in between: ticks forgotten")
            << int(Forgetting)
            << QStringLiteral("1:QM офис Москва;145:QM офис Москва;7:QM розница 7")
            << QList<qint64>{} << 0;
    }

    void ticks_survive_a_reload() {
        QFETCH(int, reload);
        QFETCH(QString, second_load);
        QFETCH(QList<qint64>, selected);
        QFETCH(int, gone);

        ChatTabs tabs;
        QList<qint64> told{-1};
        connect(&tabs, &ChatTabs::selection_changed,
                [&told](const QList<ChatRecord>& ticked) { told = ids_of(ticked); });
        QCOMPARE(tabs.set_chats(chats_of(QStringLiteral(
                     "1:QM офис Москва;145:QM офис Москва;289:QM офис Москва;7:QM розница 7"))),
                 0);
        const auto tick = [&tabs](int tab, int row) {
            QAbstractItemModel* rows = tabs.list_view(tab)->model();
            QVERIFY(rows->setData(rows->index(row, 0), Qt::Checked, Qt::CheckStateRole));
        };
        tick(0, 0);
        tick(0, 1);
        tick(1, 0);
        QCOMPARE(ids_of(tabs.selected_chats()), (QList<qint64>{1, 145, 7}));

        switch (Reload(reload)) {
        case Direct:
            break;
        case KeepingTicksTwice:
            tabs.clear_keeping_ticks();
            [[fallthrough]];
        case KeepingTicks:
            tabs.clear_keeping_ticks();
            QCOMPARE(tabs.selected_chats(), QList<ChatRecord>());
            break;
        case Forgetting:
            tabs.clear_keeping_ticks();
            tabs.clear();
            break;
        }
        const QList<ChatRecord> chats = chats_of(second_load);
        QCOMPARE(tabs.set_chats(chats), gone);
        QCOMPARE(ids_of(tabs.selected_chats()), selected);
        // What the tabs said of their ticks last is what they hold.
        QCOMPARE(told, selected);
        QCOMPARE(tabs.selection_label()->text(),
                 QStringLiteral("Выбрано чатов: %1 из %2").arg(selected.size()).arg(chats.size()));
        // A later load starts from these ticks, not from the first load's.
        QCOMPARE(tabs.set_chats(chats), 0);
        QCOMPARE(ids_of(tabs.selected_chats()), selected);
    }
};

QTEST_MAIN(TestChatTabs)
#include "test_chat_tabs.moc"
