#pragma once

#include <QString>

// One group chat of the account: VK's local_id and the chat's title.
struct ChatRecord {
    qint64 id = 0;
    QString title;

    friend bool operator==(const ChatRecord&, const ChatRecord&) = default;
};
