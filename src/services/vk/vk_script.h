#pragma once

#include "vk_api_client.h"

#include <QString>
#include <QStringList>

// VKScript for VK's execute, built from data only: every value is a JSON string literal (ASCII,
// with JSON escapes), so no title, link or name can change what the script does.
namespace vk_script {

// "API.section.name({...})": every parameter as a string, as VK takes a form's, so an id goes
// digit for digit and never through a number that could round it. Throws
// std::invalid_argument for a method name that is not two words of letters joined by a dot.
QString api_call(const QString& method, const VkParams& params);

// A JSON string literal of text, non-ASCII characters as \u escapes.
QString json_string(const QString& text);

} // namespace vk_script
