#include "run_pairs.h"

#include <QHash>
#include <QSet>

namespace run_pairs {

PairCounts counts(const QString& action_type, const PairOutcomes& pairs) {
    PairCounts counted;
    for (const PairOutcome& pair : pairs)
        counted.add(pair_verdict(action_type, pair).result);
    return counted;
}

PairOutcomes planned(const QList<ChatRecord>& chats, const UserInfos& users) {
    PairOutcomes pairs;
    pairs.reserve(chats.size() * users.size());
    for (const ChatRecord& chat : chats) {
        for (const auto& [user_id, name] : users) {
            PairOutcome pair;
            pair.chat_id = chat.id;
            pair.chat_title = chat.title;
            pair.user_id = user_id;
            pair.user_name = name;
            pairs.append(pair);
        }
    }
    return pairs;
}

PairOutcomes with_reported(PairOutcomes planned, const PairOutcomes& reported) {
    QHash<std::pair<qint64, qint64>, qsizetype> place;
    for (qsizetype i = 0; i < planned.size(); ++i)
        place.insert({planned.at(i).chat_id, planned.at(i).user_id}, i);
    for (const PairOutcome& pair : reported) {
        const auto found = place.constFind({pair.chat_id, pair.user_id});
        if (found != place.constEnd())
            planned[*found] = pair;
    }
    return planned;
}

PairOutcomes unknown_of(const PairOutcomes& pairs) {
    PairOutcomes unknown;
    for (const PairOutcome& pair : pairs) {
        if (!pair.unknown.isEmpty() && !pair.reconciled)
            unknown.append(pair);
    }
    return unknown;
}

QList<ChatRecord> chats_of(const PairOutcomes& pairs) {
    QList<ChatRecord> chats;
    QSet<qint64> seen;
    for (const PairOutcome& pair : pairs) {
        if (seen.contains(pair.chat_id))
            continue;
        seen.insert(pair.chat_id);
        ChatRecord chat;
        chat.id = pair.chat_id;
        chat.title = pair.chat_title;
        chats.append(chat);
    }
    return chats;
}

UserInfos users_of(const PairOutcomes& pairs) {
    UserInfos users;
    QSet<qint64> seen;
    for (const PairOutcome& pair : pairs) {
        if (seen.contains(pair.user_id))
            continue;
        seen.insert(pair.user_id);
        users.append({pair.user_id, pair.user_name});
    }
    return users;
}

} // namespace run_pairs
