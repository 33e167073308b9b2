#pragma once
// The session: who the application is signed in as.
//
// Two sign-ins stack: the application signs in with the service credentials
// and gets the service token ("license_token", required by every data route
// and WebSocket); a person then signs in and gets a user session token
// ("user_token", taken only by /api/auth/me). AuthNotifier also drives
// registration with TOTP enrolment and the password reset, and keeps the
// four preference keys.
//
// Published states (StateHolderBase): loading, data (an AuthState), error
// (the failure; the last AuthState kept when there was one). The router
// (core/app_router.h) derives every page change from it.
//
// Every operation takes a generation: an answer that arrives after logout
// or after a newer operation changes nothing.
//
// The session survives a server restart. The server keeps tokens in memory
// only, so after its restart it answers 401 to the held service token and
// refuses every WebSocket opening. A 401 to a request that carried the held,
// confirmed token (HttpClient::serviceTokenRefused) drops the session as
// build does for a refused stored token: the four keys go, the empty state
// is published, the router shows "/loading", which signs in again. On the
// sign-in routes a 401 can be about the person's own credentials (wrong
// password or code); there only the service guard's texts count, anything
// else is checked with one confirmation request. A refused WebSocket
// opening is checked the same way (checkServiceToken). Each held token is
// dropped at most once, so any number of failures at once cause one new
// sign-in. The user's next sign-in announces sessionRenewed: held lists load
// again and live channels reconnect with the new token. Completions (optional `done`
// arguments) run after the operation published its result; a screen that
// passes one guards its own widgets (QPointer).
#include <QString>

#include <functional>
#include <optional>

#include "core/async_state.h"
#include "core/http_client.h"
#include "core/preferences.h"
#include "core/service_credentials.h"

namespace korvane::app {

struct TotpSetupData {
  QString username;
  QString password;  // as typed at registration; memory only, to sign in after verification
  QString qrCode;    // base64 PNG; empty when the server sent none
  QString totpSecret;
  bool operator==(const TotpSetupData&) const = default;
};

struct AuthState {
  std::optional<QString> serviceToken;
  bool serviceTokenConfirmed = false;
  std::optional<QString> userSessionToken;
  bool userKnown = false;
  std::optional<QString> username;
  std::optional<QString> email;
  std::optional<TotpSetupData> pendingTotp;

  // Signed in as a person: confirmed service token, user known, user token present.
  bool userSignedIn() const { return serviceTokenConfirmed && userKnown && userSessionToken.has_value(); }
  bool operator==(const AuthState&) const = default;
};

class AuthNotifier : public AsyncState<AuthState> {
  Q_OBJECT
 public:
  using Completion = std::function<void()>;

  AuthNotifier(HttpClient& http, Preferences& prefs, ServiceCredentials credentials,
               Scheduler& scheduler = QtScheduler::instance(), QObject* parent = nullptr);

  // Restores the session from the preferences (called once after creation;
  // publishes loading until the stored token is confirmed, refused or found
  // unreachable). Refusal = HTTP 401, the stored keys are removed.
  void build();

  // The loading page's entry: brings the service session to "confirmed".
  // No token: performAdminLogin. A stored token not yet confirmed (server
  // unreachable at build): confirm it again; a 401 clears it and signs in
  // afresh. Failures retry with the automatic retry schedule (200 ms
  // doubling to 6.4 s, 10 attempts); lastServiceFailure() tells why.
  void ensureServiceSession();
  // The Retry button: drops the pending retry and tries at once, with a
  // fresh schedule.
  void retryServiceSessionNow();
  // The failure of the latest service sign-in or confirmation attempt
  // (null once one succeeded); shown while a retry is pending.
  const ErrorPtr& lastServiceFailure() const { return lastServiceFailure_; }
  bool serviceRetryPending() const { return retry_.retryPending(); }

  // The failure of the latest userLogin / registerUser /
  // verifyRegistrationTotp (null after a success). These publish the error
  // and then their starting state again, so a screen that looks after the
  // completion reads the failure here.
  const ErrorPtr& lastUserFailure() const { return lastUserFailure_; }

  void performAdminLogin(Completion done = {});
  void userLogin(const QString& identifier, const QString& password, std::optional<AuthState> baseState = {},
                 Completion done = {});
  void registerUser(const QString& username, const QString& email, const QString& password, Completion done = {});
  void verifyRegistrationTotp(const QString& username, const QString& code, Completion done = {});
  // Result: the reset token. The state is not touched.
  void verifyForgotPasswordTotp(const QString& username, const QString& code, QObject* context,
                                std::function<void(Result<QString>)> done);
  void resetPassword(const QString& resetToken, const QString& newPassword, QObject* context,
                     std::function<void(Result<app::Done>)> done);
  void logout();

  // Something suggests the server no longer knows the service token (a
  // WebSocket opening failed): one confirmation request, at most one at a
  // time; a 401 to it drops the session as described above.
  void checkServiceToken();
  // Probe: sessions dropped because the server refused their service token.
  int refusedSessions() const { return refusedSessions_; }

  // "content" when it is an object, else "data" when it is an object, else the body.
  static QJsonObject _extractContent(const QJsonValue& body);

  // The route that confirms a stored service token.
  static constexpr const char* kConfirmPath = "/api/alerts/config";

 signals:
  // The service session's attempt state changed (failure text, retry pending).
  void serviceAttemptChanged();
  // A user signed in again in this run (after a refused service token or
  // a logout): held lists load again, live channels use the new token.
  void sessionRenewed();

 private:
  void confirmStoredToken(quint64 gen);
  void adminLogin(quint64 gen, Completion done);
  void serviceAttemptFailed(quint64 gen, const ErrorPtr& failure);
  void setServiceFailure(ErrorPtr failure);
  AuthState storedState(bool confirmed) const;
  void clearStoredSession();
  static bool isRefusal(const ErrorPtr& failure);
  void onServiceTokenRefused(const QString& token, const QString& path, const QString& detail);
  bool holdsConfirmedToken(const QString& token) const;
  void dropRefusedSession();
  void endSession();

  bool serviceBusy() const { return serviceBusyGen_ == generation(); }

  HttpClient& http_;
  Preferences& prefs_;
  quint64 serviceBusyGen_ = 0;
  ServiceCredentials credentials_;
  ErrorPtr lastServiceFailure_;
  ErrorPtr lastUserFailure_;
  bool checking_ = false;    // a confirmation request of checkServiceToken is under way
  int userSessions_ = 0;     // user sign-ins of this run
  int refusedSessions_ = 0;
};

}  // namespace korvane::app
