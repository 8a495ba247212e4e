#pragma once

#include "vk_methods.h"

#include <QJsonValue>
#include <QString>
#include <functional>

namespace vk_sandbox {

// Why a script cannot run; execute answers it as VK's error 13.
struct ScriptError {
    QString message;
};

// Runs one API method for a script. Its answer's error makes the call yield false.
using ScriptApi = std::function<VkAnswer(const QString& method, const Params& params)>;

// The part of VKScript that execute scripts are written in here: statements `var name = expr;`
// and a final `return expr;`, where an expression is a JSON literal, an array `[a, b]`, an
// object `{"key": a}`, a variable, or `API.section.name({...})` with JSON values, followed by
// member access `.name` or selection over an array `@.name` (null where nothing is found).
// Anything else, or more than max_calls calls, throws ScriptError.
QJsonValue run_script(const QString& code, const ScriptApi& api, int max_calls = 25);

} // namespace vk_sandbox
