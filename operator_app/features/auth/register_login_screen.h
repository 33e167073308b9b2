#pragma once
// The page of "/auth": sign in, register with a TOTP authenticator, and
// reset a forgotten password by proving the authenticator. Every step is an
// operation of the session (AuthNotifier); the screen reacts to the states
// it publishes. A brand pane (4 parts of the width) beside the form pane
// (6 parts).
//
// Beyond the plain flow: the "Sign In" / "Register" switch is shown on both
// views whatever the machine remembers (an account may exist on the server
// that this machine never saw); the set-up and new-password views have a
// link back to sign-in; a reset the server refused (its token is single-use
// and spent by any answer) returns to the identity check; Enter does
// nothing while the view's request is under way.
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>

#include "core/app_context.h"
#include "features/dashboard/shell_icons.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace korvane::app {

namespace shell {
class BusyRing;
}

enum class AuthView { login, register_, totpSetup, forgotPasswordTotp, forgotPasswordReset };

// A labelled text field with a leading symbol, an optional eye button for
// hidden text, and its message below.
class AppFormField : public QWidget {
  Q_OBJECT
 public:
  AppFormField(const QString& label, shell::Glyph glyph, bool hidden, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  QString text() const { return edit_->text(); }
  void setError(const QString& message);
  QString error() const;
  bool textShown() const { return edit_->echoMode() == QLineEdit::Normal; }
  QAction* visibilityToggle() const { return eye_; }

 private:
  QLineEdit* edit_;
  QLabel* error_;
  QAction* eye_ = nullptr;
};

// The 48 px button with the busy ring in place of its label.
class SubmitButton : public QPushButton {
  Q_OBJECT
 public:
  SubmitButton(const QString& label, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return busy_; }

 private:
  QString label_;
  bool busy_ = false;
  shell::BusyRing* ring_;
};

class RegisterLoginScreen : public QWidget {
  Q_OBJECT
 public:
  explicit RegisterLoginScreen(AppContext& ctx, QWidget* parent = nullptr);

  AuthView view() const { return view_; }
  void setView(AuthView view);
  // Only the progress indicator (no confirmed service session known).
  bool showsProgressOnly() const;
  // The shown view's first field (null while only the progress shows); it
  // has the keyboard focus when the page opens or its form appears.
  QWidget* firstField() const;
  bool modeToggleShown() const;
  QString title() const;
  QString subtitle() const;
  bool viewBusy(AuthView view) const;

  // The fields, by view.
  AppFormField* loginUser() const { return loginUser_; }
  AppFormField* loginPassword() const { return loginPassword_; }
  AppFormField* regUser() const { return regUser_; }
  AppFormField* regEmail() const { return regEmail_; }
  AppFormField* regPassword() const { return regPassword_; }
  AppFormField* regConfirm() const { return regConfirm_; }
  AppFormField* setupCode() const { return setupCode_; }
  AppFormField* forgotUser() const { return forgotUser_; }
  AppFormField* forgotCode() const { return forgotCode_; }
  AppFormField* newPassword() const { return newPassword_; }
  AppFormField* newConfirm() const { return newConfirm_; }
  SubmitButton* submitButton(AuthView view) const;
  QPushButton* signInToggle() const { return signInToggle_; }
  QPushButton* registerToggle() const { return registerToggle_; }
  QPushButton* forgotLink() const { return forgotLink_; }
  // "Back to Sign In" of a view (identity check, set-up, new password).
  QPushButton* backLink(AuthView view) const;
  QLabel* qrImage() const { return qrImage_; }
  QWidget* secretChip() const { return secretChip_; }
  QLabel* verifiedBanner() const { return verifiedBanner_; }
  // The single-use reset token of the identity check (memory only).
  const std::optional<QString>& resetToken() const { return resetToken_; }

 private:
  void onAuthChanged();
  void redraw();
  void submit(AuthView view);
  void submitLogin();
  void submitRegister();
  void submitTotpSetup();
  void submitForgotPasswordTotp();
  void submitResetPassword();
  void refreshSetupCard();
  void chain(const QList<AppFormField*>& fields, AuthView view);
  void fitFormsTo(int index);
  QPushButton* makeLink(const QString& text, QWidget* parent);
  QWidget* buildBrandPanel();
  QWidget* buildFormPanel();
  QWidget* buildLoginForm();
  QWidget* buildRegisterForm();
  QWidget* buildTotpSetupForm();
  QWidget* buildForgotTotpForm();
  QWidget* buildResetForm();
  QWidget* infoBox(const QString& text, QWidget* parent);
  void snack(const QString& text, bool isError, int ms);

  AppContext& ctx_;
  AuthView view_ = AuthView::register_;
  std::optional<AuthState> lastAuthState_;
  std::optional<QString> resetUsername_;
  std::optional<QString> resetToken_;
  // The enrolment the person walked away from with "Back to Sign In".
  std::optional<TotpSetupData> dismissedTotp_;
  bool setupBusy_ = false;
  bool identityBusy_ = false;
  bool resetBusy_ = false;

  QStackedWidget* pages_;
  QWidget* progressPage_;
  QLabel* title_;
  QLabel* subtitle_;
  QWidget* modeToggle_;
  QPushButton* signInToggle_;
  QPushButton* registerToggle_;
  QStackedWidget* forms_;
  QGraphicsOpacityEffect* fade_;
  QVariantAnimation* fadeAnim_;
  AppFormField *loginUser_, *loginPassword_, *regUser_, *regEmail_, *regPassword_, *regConfirm_, *setupCode_,
      *forgotUser_, *forgotCode_, *newPassword_, *newConfirm_;
  SubmitButton *loginSubmit_, *registerSubmit_, *setupSubmit_, *forgotSubmit_, *resetSubmit_;
  QPushButton *forgotLink_, *identityBack_, *setupBack_, *resetBack_;
  QLabel* qrImage_;
  QWidget* qrCard_;
  QLabel* secretCaption_;
  QWidget* secretChip_;
  QLabel* secretText_;
  QLabel* verifiedBanner_;
};

}  // namespace korvane::app
