#include "user_names.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <exception>

QString display_name_of(const QJsonObject& user) {
    return user.value(QLatin1String("first_name")).toString() + QLatin1Char(' ') +
           user.value(QLatin1String("last_name")).toString();
}

QString placeholder_name(qint64 user_id) {
    return QStringLiteral("Пользователь %1").arg(user_id);
}

QString fetch_user_name(const VkApiHandle& api, qint64 user_id) {
    if (!api)
        return placeholder_name(user_id);
    try {
        const QJsonArray users =
            api->call(QStringLiteral("users.get"),
                      {{QStringLiteral("user_ids"), QString::number(user_id)}})
                .toArray();
        if (!users.isEmpty())
            return display_name_of(users.first().toObject());
    } catch (const std::exception&) {
    }
    return placeholder_name(user_id);
}

UserInfos fetch_user_infos(const VkService::RetryCall& vk_call_with_retry, const VkApiHandle& api,
                           const QList<qint64>& user_ids) {
    QList<qint64> distinct;
    QSet<qint64> seen;
    for (const qint64 id : user_ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            distinct.append(id);
        }
    }

    QHash<qint64, QString> names;
    for (qsizetype start = 0; start < distinct.size(); start += USERS_GET_MAX_IDS) {
        QStringList batch;
        for (const qint64 id : distinct.mid(start, USERS_GET_MAX_IDS))
            batch.append(QString::number(id));
        try {
            const QJsonValue answer = vk_call_with_retry(
                api, QStringLiteral("users.get"), {{QStringLiteral("user_ids"), batch.join(QLatin1Char(','))}});
            for (const QJsonValue& item : answer.toArray()) {
                const QJsonObject user = item.toObject();
                const QJsonValue id = user.value(QLatin1String("id"));
                if (id.isDouble())
                    names.insert(id.toInteger(), display_name_of(user));
            }
        } catch (const std::exception&) {
            // The ids of this call keep their placeholders.
        }
    }

    UserInfos infos;
    infos.reserve(distinct.size());
    for (const qint64 id : distinct)
        infos.append({id, names.value(id, placeholder_name(id))});
    return infos;
}
