/*
 * Runs the session in two layers: a service token, confirmed or obtained with the service
 * credentials, and on top of it a user session from sign-in or registration. Operations that
 * change the state take a generation from beginOperation(), and an answer that arrives after a
 * newer one has begun leaves the state alone. Service requests may repeat through the retry
 * policy, while user requests report their failure and restore the state they started from. A
 * refused service token and a logout both finish in endSession(). The two password reset calls
 * stand apart and only report to their callbacks.
 */
#include "core/auth_notifier.h"

#include <QDebug>
#include <QJsonObject>

#include "core/api_exceptions.h"
#include "core/api_service.h"

namespace korvane::app {
namespace {

using pref_keys::kEmail;
using pref_keys::kLicenseToken;
using pref_keys::kUsername;
using pref_keys::kUserToken;

// A missing key, a null and a number all give nullopt, so callers test once for "no usable text".
std::optional<QString> textOf(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  return std::nullopt;
}

// The failure text of an answer without success true: error_msg, message, fallback.
QString refusalText(const QJsonObject& body, const char* fallback) {
  if (auto e = textOf(body, "error_msg")) return *e;
  if (auto m = textOf(body, "message")) return *m;
  return QString::fromUtf8(fallback);
}

bool successTrue(const QJsonObject& body) {
  const QJsonValue s = body.value(QLatin1String("success"));
  return s.isBool() && s.toBool();
}

}  // namespace

AuthNotifier::AuthNotifier(HttpClient& http, Preferences& prefs, ServiceCredentials credentials, Scheduler& scheduler,
                           QObject* parent)
    : AsyncState<AuthState>(parent, scheduler), http_(http), prefs_(prefs), credentials_(std::move(credentials)) {
  connect(&http_, &HttpClient::serviceTokenRefused, this, &AuthNotifier::onServiceTokenRefused);
}

// Accepts the payload under "content", under "data" or at the top level, in that order. A body
// that is no object gives an empty one, so later lookups simply find nothing.
QJsonObject AuthNotifier::_extractContent(const QJsonValue& body) {
  const QJsonObject o = body.toObject();
  if (o.value(QLatin1String("content")).isObject()) return o.value(QLatin1String("content")).toObject();
  if (o.value(QLatin1String("data")).isObject()) return o.value(QLatin1String("data")).toObject();
  return o;
}

// Only a 401 means the token is dead. Time-outs, other statuses and an envelope with success false
// (a ServerException, which carries no ApiException) are not refusals, so the stored session
// survives them.
bool AuthNotifier::isRefusal(const ErrorPtr& failure) {
  const ApiException* api = apiExceptionOf(failure);
  return api && api->statusCode() == 401;
}

// userKnown follows the stored username alone. After a start that removed the user token the state
// can therefore name a user without a session, which the router sends to "/auth".
AuthState AuthNotifier::storedState(bool confirmed) const {
  AuthState s;
  s.serviceToken = prefs_.licenseToken();
  s.serviceTokenConfirmed = confirmed;
  s.userSessionToken = prefs_.userToken();
  s.username = prefs_.read(kUsername);
  s.email = prefs_.read(kEmail);
  s.userKnown = s.username.has_value();
  return s;
}

void AuthNotifier::clearStoredSession() {
  for (const QString& k : {kLicenseToken, kUserToken, kUsername, kEmail}) prefs_.remove(k);
}

void AuthNotifier::setServiceFailure(ErrorPtr failure) {
  lastServiceFailure_ = std::move(failure);
  emit serviceAttemptChanged();
}

// The state's token is optional, and an empty optional equals no string, so a state without a
// token never matches.
bool AuthNotifier::holdsConfirmedToken(const QString& token) const {
  const auto& v = value();
  return v && v->serviceTokenConfirmed && v->serviceToken == token;
}

void AuthNotifier::onServiceTokenRefused(const QString& token, const QString& path, const QString& detail) {
  // Tokens already dropped or replaced, and the confirmations of build,
  // which handle their own refusals, end here.
  if (!holdsConfirmedToken(token)) return;
  // The sign-in routes answer 401 for a wrong password or code too; only the
  // service guard's own texts say the token is gone.
  if (path.startsWith(QLatin1String("/api/auth/")) && detail != QLatin1String("Invalid token") &&
      detail != QLatin1String("Not authenticated")) {
    checkServiceToken();
    return;
  }
  dropRefusedSession();
}

// One check at a time: several wrong passwords in a row cause a single request while checking_ is
// set. The flag falls on any answer, success or failure, so a later 401 can ask again.
void AuthNotifier::checkServiceToken() {
  const auto& v = value();
  if (checking_ || !v || !v->serviceTokenConfirmed || !v->serviceToken) return;
  checking_ = true;
  // A 401 to this request reaches onServiceTokenRefused like any other.
  http_.get(QString::fromLatin1(kConfirmPath), {}, this, [this](Result<HttpResponse>) { checking_ = false; });
}

void AuthNotifier::dropRefusedSession() {
  qInfo().noquote() << QStringLiteral("🔄 [AUTH] The server no longer accepts the service token (restarted?): signing in again");
  // Counted before endSession() publishes, so slots of changed() already read the new count.
  ++refusedSessions_;
  endSession();
}

// Makes one attempt without retries and leaves further ones to ensureServiceSession(). Without a
// stored token it publishes an empty state and sends nothing.
void AuthNotifier::build() {
  const quint64 gen = beginOperation();
  retry_.reset();
  publishLoading();
  if (!prefs_.licenseToken()) {
    publishData(AuthState{});
    return;
  }
  // Marks the service request under way by its generation. Generations handed out start at 1, so 0
  // can stand for none.
  serviceBusyGen_ = gen;
  ApiService(http_).get(QString::fromLatin1(kConfirmPath), {}, this, [this, gen](Result<QJsonObject> r) {
    if (!isCurrent(gen)) return;
    serviceBusyGen_ = 0;
    if (r.ok()) {
      publishData(storedState(true));
    } else if (isRefusal(r.error())) {
      clearStoredSession();
      publishData(AuthState{});
    } else {
      qInfo().noquote() << QStringLiteral("⚠️ [AUTH] Stored service token not confirmed: ") +
                               apiErrorMessage(r.error());
      setServiceFailure(r.error());
      // The token is kept but unconfirmed, which holds the router on "/loading" and lets
      // ensureServiceSession() confirm it later instead of signing in anew.
      publishData(storedState(false));
    }
  });
}

// May be called repeatedly: it does nothing while a request or a retry is under way, or once a
// token is confirmed.
void AuthNotifier::ensureServiceSession() {
  if (serviceBusy() || retry_.retryPending()) return;
  const auto& v = value();
  if (v && v->serviceTokenConfirmed && v->serviceToken) return;
  const quint64 gen = beginOperation();
  retry_.reset();
  // A token that is merely unconfirmed is tried first; only without one do the credentials go out.
  // The empty completion selects the retrying form of adminLogin().
  if (v && v->serviceToken)
    confirmStoredToken(gen);
  else
    adminLogin(gen, {});
}

// Pending work is cleared first, because ensureServiceSession() would otherwise return at its
// first check and leave the caller waiting for the scheduled retry.
void AuthNotifier::retryServiceSessionNow() {
  retry_.reset();
  serviceBusyGen_ = 0;
  beginOperation();  // an attempt still under way no longer counts
  ensureServiceSession();
}

// Retries keep the generation of the first attempt, so an operation begun in the meantime, such as
// a logout, also cancels a retry that is still waiting. The error state is published only when the
// policy grants no further attempt.
void AuthNotifier::serviceAttemptFailed(quint64 gen, const ErrorPtr& failure) {
  setServiceFailure(failure);
  const bool again = retry_.scheduleRetry(failure, this, [this, gen] {
    if (!isCurrent(gen)) return;
    // The state is read when the retry fires, not when it is scheduled, to pick between confirming
    // and signing in.
    const auto& v = value();
    if (v && v->serviceToken && !v->serviceTokenConfirmed)
      confirmStoredToken(gen);
    else
      adminLogin(gen, {});
  });
  if (again) {
    publishLoading();
    // setServiceFailure() emitted before the retry was scheduled; this second signal lets
    // listeners see that one is now pending.
    emit serviceAttemptChanged();
  } else {
    publishError(failure);
  }
}

void AuthNotifier::confirmStoredToken(quint64 gen) {
  publishLoading();
  serviceBusyGen_ = gen;
  ApiService(http_).get(QString::fromLatin1(kConfirmPath), {}, this, [this, gen](Result<QJsonObject> r) {
    if (!isCurrent(gen)) return;
    serviceBusyGen_ = 0;
    if (r.ok()) {
      retry_.reset();
      setServiceFailure(nullptr);
      publishData(storedState(true));
    } else if (isRefusal(r.error())) {
      // The server restarted meanwhile: sign in afresh.
      clearStoredSession();
      // Without this the held state would still show an unconfirmed token, and a retry after a
      // failed adminLogin() would try to confirm the token just removed.
      clearValue();
      adminLogin(gen, {});
    } else {
      serviceAttemptFailed(gen, r.error());
    }
  });
}

// With a completion the sign-in is tried once and its failure is published; an empty one turns the
// retries on.
void AuthNotifier::performAdminLogin(Completion done) {
  const quint64 gen = beginOperation();
  retry_.reset();
  adminLogin(gen, std::move(done));
}

void AuthNotifier::adminLogin(quint64 gen, Completion done) {
  publishLoading();
  serviceBusyGen_ = gen;
  const bool withRetry = !done;  // the automatic path; an explicit call reports instead
  const QJsonObject body{{"username", credentials_.username}, {"password", credentials_.password}};
  http_.post(QStringLiteral("/api/auth/login"), body, this, [this, gen, withRetry, done](Result<HttpResponse> r) {
    // An outdated answer must not touch the state, but the completion still runs so that its
    // caller is not left waiting.
    if (!isCurrent(gen)) {
      if (done) done();
      return;
    }
    serviceBusyGen_ = 0;
    ErrorPtr failure = r.ok() ? nullptr : r.error();
    if (r.ok()) {
      // The token sits at the top level of the answer, outside any "content", which is why this
      // goes through the client and not ApiService.
      const auto token = textOf(r.value().body.toObject(), "token");
      if (!token)
        failure = plainError(QStringLiteral("No token received from login"));
      else if (!prefs_.write(kLicenseToken, *token))
        failure = plainError(QStringLiteral("The service token could not be stored"));
      else {
        retry_.reset();
        setServiceFailure(nullptr);
        // storedState() reads the token back from the preferences, so the failed write above has
        // to count as a failed sign-in.
        AuthState s = storedState(true);
        publishData(s);
      }
    }
    if (failure) {
      if (withRetry)
        serviceAttemptFailed(gen, failure);
      else {
        setServiceFailure(failure);
        publishError(failure);
      }
    }
    if (done) done();
  });
}

// Builds on baseState when given (the end of a registration passes one), otherwise on the held
// state. The base supplies the service token, and is published again if the sign-in fails.
void AuthNotifier::userLogin(const QString& identifier, const QString& password, std::optional<AuthState> baseState,
                             Completion done) {
  const bool hasBase = baseState.has_value();
  std::optional<AuthState> start = hasBase ? baseState : value();
  if (!start || !start->serviceTokenConfirmed) {
    publishError(plainError(QStringLiteral("License token required for user login")));
    if (done) done();
    return;
  }
  // Taken only after the check above, so a call turned away there does not cancel an operation
  // under way.
  const quint64 gen = beginOperation();
  if (!hasBase) publishLoading();
  const QJsonObject body{{"username_email", identifier}, {"password", password}};
  http_.post(QStringLiteral("/api/auth/user_login"), body, this, [this, gen, start = *start, done](Result<HttpResponse> r) {
    if (!isCurrent(gen)) {
      if (done) done();
      return;
    }
    ErrorPtr failure = r.ok() ? nullptr : r.error();
    if (r.ok()) {
      const QJsonObject answer = r.value().body.toObject();
      const auto userToken = textOf(answer, "user_token");
      // Tested before the token because toObject() turns any other body into an empty object,
      // which would be reported as a missing token.
      if (!r.value().body.isObject())
        failure = plainError(QStringLiteral("No response from user login"));
      else if (!userToken)
        failure = plainError(QStringLiteral("No user_token received from user login"));
      else {
        const QJsonObject user = answer.value(QLatin1String("user")).toObject();
        const auto username = textOf(user, "username");
        const auto email = textOf(user, "email");
        prefs_.write(kUserToken, *userToken);
        if (username) prefs_.write(kUsername, *username);
        if (email) prefs_.write(kEmail, *email);
        AuthState s;
        s.serviceToken = start.serviceToken;
        s.serviceTokenConfirmed = true;
        s.userSessionToken = userToken;
        s.userKnown = true;
        // A name the answer leaves out comes from the base state, so the one entered at
        // registration is not lost.
        s.username = username ? username : start.username;
        s.email = email ? email : start.email;
        publishData(s);
        // Raising the count to 1 signals nothing; from 2 on the signal follows, after the new
        // state is in place.
        if (++userSessions_ > 1) emit sessionRenewed();
      }
    }
    if (failure) {
      // Listeners first see the error; the publish after it returns to data, so the confirmed
      // service token stays usable for another try.
      publishError(failure);
      publishData(start);
      // publishData cleared the status; keep the failure readable for the screen.
      lastUserFailure_ = failure;
    } else {
      lastUserFailure_ = nullptr;
    }
    // Runs last, so the completion can already read the outcome in the state and in
    // lastUserFailure_.
    if (done) done();
  });
}

// Creates the account but no session: the published state carries pendingTotp, and
// verifyRegistrationTotp() finishes the work.
void AuthNotifier::registerUser(const QString& username, const QString& email, const QString& password,
                                Completion done) {
  const auto previous = value();
  if (!previous || !previous->serviceTokenConfirmed) {
    publishError(plainError(QStringLiteral("License token required for registration")));
    if (done) done();
    return;
  }
  const quint64 gen = beginOperation();
  publishLoading();
  const QJsonObject body{{"username", username}, {"email", email}, {"password", password}};
  http_.post(QStringLiteral("/api/auth/register"), body, this,
             [this, gen, previous = *previous, username, email, password, done](Result<HttpResponse> r) {
               if (!isCurrent(gen)) {
                 if (done) done();
                 return;
               }
               if (!r.ok()) {
                 lastUserFailure_ = r.error();
                 publishError(r.error());
                 publishData(previous);
                 if (done) done();
                 return;
               }
               const QJsonObject content = _extractContent(r.value().body);
               prefs_.write(kUsername, username);
               if (!email.isEmpty()) prefs_.write(kEmail, email);
               AuthState s;
               s.serviceToken = previous.serviceToken;
               s.serviceTokenConfirmed = true;
               // Keeps the user pages closed until the code has been verified.
               s.userKnown = false;
               s.username = username;
               s.email = email;
               // The password is held because the sign-in after the code check needs it. Texts
               // missing from the answer become empty strings.
               s.pendingTotp = TotpSetupData{username, password, textOf(content, "qr_code").value_or(QString()),
                                             textOf(content, "totp_secret").value_or(QString())};
               lastUserFailure_ = nullptr;
               publishData(s);
               if (done) done();
             });
}

// Needs the pendingTotp left by registerUser(); without it the completion runs at once and nothing
// is published.
void AuthNotifier::verifyRegistrationTotp(const QString& username, const QString& code, Completion done) {
  const auto previous = value();
  if (!previous || !previous->pendingTotp) {
    if (done) done();
    return;
  }
  const quint64 gen = beginOperation();
  publishLoading();
  const QJsonObject body{{"username", username}, {"code", code}};
  http_.post(QStringLiteral("/api/auth/register/verify-totp"), body, this,
             [this, gen, previous = *previous, done](Result<HttpResponse> r) {
               if (!isCurrent(gen)) {
                 if (done) done();
                 return;
               }
               ErrorPtr failure = r.ok() ? nullptr : r.error();
               if (r.ok()) {
                 const QJsonObject answer = r.value().body.toObject();
                 // A 2xx answer may still refuse the code, so success has to be true as well.
                 if (!successTrue(answer)) failure = plainError(refusalText(answer, "Invalid TOTP code"));
               }
               if (failure) {
                 lastUserFailure_ = failure;
                 publishError(failure);
                 // Brings pendingTotp back as the current state, so another code can be entered
                 // without registering again.
                 publishData(previous);
                 if (done) done();
                 return;
               }
               AuthState s;
               s.serviceToken = previous.serviceToken;
               s.serviceTokenConfirmed = true;
               s.userKnown = true;
               s.username = previous.username;
               s.email = previous.email;
               publishData(s);
               // s has no pendingTotp, so the password is taken from the captured copy.
               // userLogin() begins its own generation and takes over done, which therefore runs
               // once, when the sign-in ends. If that fails, s stays published and the user can
               // sign in by hand.
               userLogin(previous.pendingTotp->username, previous.pendingTotp->password, s, done);
             });
}

// Takes no generation and publishes nothing: the result, a token for resetPassword(), goes to the
// callback alone.
void AuthNotifier::verifyForgotPasswordTotp(const QString& username, const QString& code, QObject* context,
                                            std::function<void(Result<QString>)> done) {
  const QJsonObject body{{"username", username}, {"code", code}};
  http_.post(QStringLiteral("/api/auth/forgot-password/verify-totp"), body, context,
             [done](Result<HttpResponse> r) {
               if (!r.ok()) return done(r.error());
               const QJsonObject answer = r.value().body.toObject();
               if (!successTrue(answer))
                 return done(plainError(refusalText(answer, "Invalid username or TOTP code")));
               const auto token = textOf(_extractContent(answer), "reset_token");
               if (!token) return done(plainError(QStringLiteral("No reset token received")));
               done(*token);
             });
}

// Leaves the session as it is and does not sign the user in with the new password.
void AuthNotifier::resetPassword(const QString& resetToken, const QString& newPassword, QObject* context,
                                 std::function<void(Result<app::Done>)> done) {
  const QJsonObject body{{"reset_token", resetToken}, {"new_password", newPassword}};
  http_.post(QStringLiteral("/api/auth/forgot-password/reset"), body, context, [done](Result<HttpResponse> r) {
    if (!r.ok()) return done(r.error());
    const QJsonObject answer = r.value().body.toObject();
    if (!successTrue(answer)) return done(plainError(refusalText(answer, "Password reset failed")));
    done(app::Done{});
  });
}

// Drops the service token along with the user's, so a new service sign-in must come before the
// next user sign-in. The server is not told.
void AuthNotifier::logout() { endSession(); }

// Logout and a refused service token end the session alike: the keys go, the
// empty state is published and the router signs in again.
void AuthNotifier::endSession() {
  beginOperation();  // answers of operations under way no longer count
  retry_.reset();
  serviceBusyGen_ = 0;
  clearStoredSession();
  lastServiceFailure_ = nullptr;
  lastUserFailure_ = nullptr;
  // Published after the keys, the failures and the busy mark are cleared, because a slot of
  // changed() may start the next sign-in at once and must not find remains of the old session.
  publishData(AuthState{});
  emit serviceAttemptChanged();
}

}  // namespace korvane::app
