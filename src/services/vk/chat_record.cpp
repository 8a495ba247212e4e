#include "chat_record.h"

#include <QJsonArray>

ChatAccess ChatAccess::from_chat_settings(const QJsonObject& settings) {
    ChatAccess access;
    access.owner_id = settings.value(QLatin1String("owner_id")).toInteger();
    for (const QJsonValue& id : settings.value(QLatin1String("admin_ids")).toArray())
        access.admin_ids.append(id.toInteger());
    const QJsonValue acl_value = settings.value(QLatin1String("acl"));
    access.rights_known = acl_value.isObject();
    const QJsonObject acl = acl_value.toObject();
    access.can_invite = acl.value(QLatin1String("can_invite")).toBool();
    access.can_promote_users = acl.value(QLatin1String("can_promote_users")).toBool();
    return access;
}
