#pragma once

#include <QByteArray>
#include <QString>

// The pages of the sandbox's OAuth implicit grant, stand-ins for VK's /authorize and
// /blank.html.
namespace vk_sandbox::oauth {

// True when redirect_uri leads back into this sandbox; anything else would make the
// sign-in page an open redirector that hands tokens to other sites.
bool is_own_address(const QString& redirect_uri, const QString& oauth_url);

// Where signing in leads: the token in the fragment, as VK's implicit grant puts it.
QString grant_address(const QString& redirect_uri, const QString& token, int expires_in,
                      qint64 user_id);
// Where "deny" leads.
QString denial_address(const QString& redirect_uri);
// A refusal with the error in the query, as VK answers a request it will not grant.
QString refusal_address(const QString& redirect_uri);

// "VK sandbox sign-in" with a sign-in link (id "sign-in") and a deny link (id "deny").
QByteArray sign_in_page(const QString& client_id, const QString& grant, const QString& denial);
QByteArray blank_page();
QByteArray error_page(const QString& message);

} // namespace vk_sandbox::oauth
