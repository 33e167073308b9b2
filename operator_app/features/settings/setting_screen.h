#pragma once
// The Settings section: the signed-in user's profile (GET /api/auth/me with
// the user session token, loaded anew by each screen), the alert switch and
// mode through the application's AlertConfigNotifier, and logout.
//
// The screen owns its profile holder; the alert configuration is the
// application's and outlives the screen. A refused alert change shows an
// error toast, and the switch and mode come back to the server's value.
#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include "core/app_context.h"
#include "features/settings/user_profile_state.h"
#include "features/watchlist/alert_config_state.h"
#include "ui/line_icons.h"

class QLabel;
class QStackedWidget;
class QVariantAnimation;

namespace korvane::app {


// The on/off switch of the alert card: a check box to the keyboard and to
// assistive technology (Space toggles it), drawn as a switch.
class AlertSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AlertSwitch(QWidget* parent);
  bool isOn() const { return isChecked(); }
  // Shows a value without emitting clicked().
  void setOn(bool on) { setChecked(on); }
  QSize sizeHint() const override { return {48, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  qreal pos_ = 0;
  QVariantAnimation* anim_;
};

// "Blacklist" or "Whitelist": tinted with its accent when selected (150 ms).
// A radio button of the two, named by its title.
class AlertModeOption : public QAbstractButton {
  Q_OBJECT
 public:
  AlertModeOption(const QString& title, const QString& subtitle, LineIcon icon, const QColor& accent, QWidget* parent);
  const QString& subtitle() const { return subtitle_; }
  bool isSelected() const { return isChecked(); }
  // Shows a value without emitting tapped().
  void setSelected(bool selected);
  const QString& title() const { return title_; }
  qreal selection() const { return t_; }

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent*) override;
  QSize sizeHint() const override { return {220, heightForWidth(220)}; }
  QSize minimumSizeHint() const override { return {160, 96}; }
  // The subtitle wraps in a narrow option; the option grows to hold it.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  QString title_, subtitle_;
  LineIcon icon_;
  QColor accent_;
  qreal t_ = 0;
  QVariantAnimation* anim_;
};

class SettingScreen : public QWidget {
  Q_OBJECT
 public:
  SettingScreen(AppContext& ctx, QWidget* parent = nullptr);

  UserProfileNotifier& profile() { return *profile_; }
  enum class ProfileView { skeleton, error, card };
  ProfileView profileView() const;
  // Left column under the profile: skeleton, nothing (error) or details.
  bool detailsShown() const;
  bool detailsSkeletonShown() const;
  QString profileName() const;
  QString profileEmail() const;  // empty and hidden when the user has none
  bool emailShown() const;
  QString initialsText() const;
  QString userCodeChip() const;
  QStringList detailRows() const;  // "Label: value" per detail row
  QString errorCardText() const;

  enum class ConfigView { skeleton, error, card };
  ConfigView configView() const;
  QString configErrorText() const;
  AlertSwitch* alertSwitch() const { return switch_; }
  QString alertTitle() const;
  QString alertSubtitle() const;
  AlertModeOption* blacklistOption() const { return blacklist_; }
  AlertModeOption* whitelistOption() const { return whitelist_; }
  QWidget* logoutRow() const { return logout_; }

  // What a tap on the logout row does: the confirmation, then logout.
  void confirmLogout();

 private:
  QWidget* buildProfileArea();
  QWidget* buildDetailsColumn();
  QWidget* buildAlertSection();
  QWidget* buildLogoutSection();
  void redrawProfile();
  void redrawConfig();
  void changeFailed(const ErrorPtr& failure);

  AppContext& ctx_;
  UserProfileNotifier* profile_;
  AlertConfigNotifier& config_;

  QStackedWidget* profileStack_ = nullptr;
  QWidget* profileSkeleton_ = nullptr;
  QWidget* errorCard_ = nullptr;
  QLabel* errorCardText_ = nullptr;
  QWidget* profileCard_ = nullptr;
  QLabel* initials_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* email_ = nullptr;
  QLabel* codeChip_ = nullptr;

  QStackedWidget* detailsStack_ = nullptr;
  QWidget* detailsSkeleton_ = nullptr;
  QWidget* detailsEmpty_ = nullptr;
  QWidget* details_ = nullptr;
  QLabel* detailId_ = nullptr;
  QLabel* detailName_ = nullptr;
  QLabel* detailEmail_ = nullptr;
  QWidget* emailRow_ = nullptr;
  QWidget* emailDivider_ = nullptr;

  QStackedWidget* configStack_ = nullptr;
  QWidget* configSkeleton_ = nullptr;
  QWidget* configError_ = nullptr;
  QLabel* configErrorText_ = nullptr;
  QWidget* configCard_ = nullptr;
  LineIconTile* alertIcon_ = nullptr;
  QLabel* alertTitle_ = nullptr;
  QLabel* alertSubtitle_ = nullptr;
  AlertSwitch* switch_ = nullptr;
  AlertModeOption* blacklist_ = nullptr;
  AlertModeOption* whitelist_ = nullptr;
  QWidget* logout_ = nullptr;
};

}  // namespace korvane::app
