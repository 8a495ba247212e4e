#include "instructions_text.h"

#include <QStringList>

QString instructions_text() {
    return QStringList{
        QStringLiteral("Инструкция:"),
        QStringLiteral("1. Авторизуйтесь через VK."),
        QStringLiteral("2. Выберите чаты."),
        QStringLiteral(
            "3. Вставьте ссылку на пользователя в поле ниже. ID определится автоматически."),
        QStringLiteral(
            "4. Для массовых операций нажмите кнопку 'Список' и вставьте ссылки в окне."),
        QStringLiteral("5. Нажмите 'ИСКЛЮЧИТЬ' или 'ПРИГЛАСИТЬ'."),
    }
        .join(QLatin1Char('\n'));
}
