#include "vk_error_texts.h"

#include <algorithm>
#include <iterator>

namespace {

struct ErrorTexts {
    int code;
    const char* hint;
    const char* reason;
};

constexpr ErrorTexts ERROR_TEXTS[] = {
    {5, "Ошибка авторизации. Проверьте токен.", "ошибка авторизации: нужно войти в VK заново"},
    {6, "Слишком много запросов. Подождите и повторите.",
     "слишком много запросов в секунду, повторы не помогли"},
    {7, "Недостаточно прав.", "недостаточно прав"},
    {9, "Слишком много однотипных действий.",
     "слишком много однотипных действий, повторы не помогли"},
    {10, "Внутренняя ошибка VK. Повторите позже.", "внутренняя ошибка VK, повторы не помогли"},
    {15, "Доступ запрещен.", "нет доступа"},
    {18, nullptr, "страница пользователя удалена или заблокирована"},
    {100, "Некорректный параметр запроса.", "неверный параметр запроса"},
    {113, "Неверный идентификатор пользователя.", "неверный ID пользователя"},
    {200, "Доступ к чату запрещен.", nullptr},
    {917, nullptr, "нет доступа к этому чату"},
    {925, nullptr, "нет прав администратора в этом чате"},
    {927, nullptr, "чат не существует"},
    {935, nullptr, "не состоит в чате"},
    {945, nullptr, "чат отключён"},
    {946, nullptr, "чат не поддерживается"},
    {947, nullptr, "у пользователя нет доступа к сообществу чата"},
};

const ErrorTexts* texts_of(int code) {
    const auto found = std::find_if(std::begin(ERROR_TEXTS), std::end(ERROR_TEXTS),
                                    [code](const ErrorTexts& texts) { return texts.code == code; });
    return found == std::end(ERROR_TEXTS) ? nullptr : found;
}

} // namespace

QString vk_error_hint(int code) {
    const ErrorTexts* texts = texts_of(code);
    return texts && texts->hint ? QString::fromUtf8(texts->hint) : QString();
}

QString vk_error_reason(int code) {
    const ErrorTexts* texts = texts_of(code);
    return texts && texts->reason ? QString::fromUtf8(texts->reason) : QStringLiteral("ошибка VK");
}
