#pragma once

#include "vk_api_error.h"

#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// Why a run did not send a pair that the check before it ruled out.
struct UnsentNote {
    bool refused = false; // the account may not do it; otherwise it would change nothing
    QString reason;
};

// What VK's membership said after the run of a pair whose result was unknown.
struct Reconciled {
    bool done = false;
    QString text; // "по сверке с VK: …"
};

// One chat–user pair of a bulk run as the run left it. The run emits one per pair it tried,
// in order; pairs it never reached are told apart by `tried` (they carry no line).
struct PairOutcome {
    qint64 chat_id = 0;
    QString chat_title{};
    qint64 user_id = 0;
    QString user_name{};
    bool tried = false;
    // Set when the pair was tried and VK (or the run's own check) refused it.
    std::optional<VkApiError> error{};
    // Set when the pair's call was sent but what VK made of it is not known (why, in Russian):
    // VK may have carried it out.
    QString unknown{};
    // VK's answer to the pair's call when it raised no error; undefined where there was none.
    QJsonValue answer = QJsonValue(QJsonValue::Undefined);
    // The pair's result line as the result list shows it ("✓ …" / "✗ …"); empty if untried.
    QString line{};
    // Set when the run held the pair back (it is then not tried).
    std::optional<UnsentNote> unsent = std::nullopt;
    // Set when a pair whose result was unknown was checked against VK afterwards.
    std::optional<Reconciled> reconciled = std::nullopt;
    // Set when the pair goes again after a request whose result stayed unknown: VK may have
    // carried it out then.
    bool resent_after_unknown = false;
};
Q_DECLARE_METATYPE(PairOutcome)

using PairOutcomes = QList<PairOutcome>;
