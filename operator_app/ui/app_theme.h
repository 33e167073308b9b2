#pragma once
// The application's one dark theme: palette, text styles and the widget
// style sheet. AppTheme::apply() is called once at start-up (main.cpp and
// the window tests); screens take colours and fonts from here instead of
// writing their own values.
//
// Buttons pick their look with the dynamic property "variant":
//   "filled" (default QPushButton look), "outlined", "text", "fab".
// Cards: a QFrame with property "card" = true. Muted text: QLabel with
// property "muted" = true. Error text: "error" = true.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QString>

class QApplication;
class QPainter;
class QWidget;

namespace korvane::app::AppTheme {

// Palette roles.
inline const QColor primary{0xFF22C55E};
inline const QColor onPrimary{0xFF071A0E};
inline const QColor primaryContainer{0xFF14532D};
inline const QColor onPrimaryContainer{0xFF4ADE80};
inline const QColor secondary{0xFF4ADE80};
inline const QColor onSecondary{0xFF071A0E};
inline const QColor secondaryContainer{0xFF0A1410};
inline const QColor onSecondaryContainer{0xFF4ADE80};
inline const QColor tertiary{0xFF86EFAC};
inline const QColor onTertiary{0xFF071A0E};
inline const QColor error{0xFFEF4444};
inline const QColor onError{0xFFFFFFFF};
inline const QColor errorContainer{0xFF2D0A0A};
inline const QColor onErrorContainer{0xFFEF4444};
inline const QColor surface{0xFF16301F};
inline const QColor onSurface{0xFFE5E7EB};
inline const QColor surfaceContainerHighest{0xFF1C3826};
inline const QColor onSurfaceVariant{0xFF9CA3AF};
inline const QColor outline = QColor::fromRgba(0x4D22C55E);
inline const QColor outlineVariant = QColor::fromRgba(0x8022C55E);
inline const QColor shadow = QColor::fromRgba(0x33000000);
inline const QColor scrim = QColor::fromRgba(0x4D000000);
inline const QColor inverseSurface{0xFFE5E7EB};
inline const QColor onInverseSurface{0xFF060C08};
inline const QColor inversePrimary{0xFF14532D};
inline const QColor surfaceTint = QColor::fromRgba(0x1422C55E);
inline const QColor windowBackground{0xFF060C08};
// Other colours the screens share.
inline const QColor hint{0xFF8B9499};
inline const QColor appBarBackground{0xFF0A1410};  // also the content area
inline const QColor divider = QColor::fromRgba(0x3322C55E);
// Toast kinds.
inline const QColor success{0xFF22C55E};
inline const QColor warning{0xFFFB923C};
inline const QColor info{0xFF14532D};

struct TextStyle {
  int pixelSize;
  int weight;  // CSS weight: 400, 500, 600, 700
  QColor color;
};

// Text styles (Space Grotesk when installed, else the fallback sans family).
inline const TextStyle displayLarge{57, 400, onSurface};
inline const TextStyle displayMedium{45, 400, onSurface};
inline const TextStyle displaySmall{36, 400, onSurface};
inline const TextStyle headlineLarge{32, 600, onSurface};
inline const TextStyle headlineMedium{28, 600, onSurface};
inline const TextStyle headlineSmall{24, 600, onSurface};
inline const TextStyle titleLarge{22, 600, onSurface};
inline const TextStyle titleMedium{16, 600, onSurface};
inline const TextStyle titleSmall{14, 600, onSurface};
inline const TextStyle bodyLarge{16, 400, onSurface};
inline const TextStyle bodyMedium{14, 400, onSurface};
inline const TextStyle bodySmall{12, 400, onSurfaceVariant};
inline const TextStyle labelLarge{14, 600, onSurface};
inline const TextStyle labelMedium{12, 600, onSurfaceVariant};
inline const TextStyle labelSmall{11, 600, onSurfaceVariant};

// The typeface families, first choice first.
QStringList fontFamilies();
QFont font(int pixelSize, int weight = 400, qreal letterSpacing = 0);
QFont font(const TextStyle& style);
// "#AARRGGBB"-free CSS colour text for style sheets: rgba(r, g, b, a).
QString css(const QColor& color);
// The colour with its opacity set to `alpha` (cut to 0..1).
QColor withAlpha(QColor color, qreal alpha);
// Sets font and text colour of a widget from a style.
void applyTextStyle(QWidget* widget, const TextStyle& style);
// Fills a rounded card over `box` and draws its 1 px border half a pixel
// in, so the line lands on whole pixels; answers the card's outline (for
// clipping what is drawn inside).
QPainterPath paintCard(QPainter& p, const QRectF& box, const QColor& fill, const QColor& border, qreal radius = 12);

// The application-wide style sheet.
QString styleSheet();
// Palette, default font, style sheet, keyboard focus rings and how the
// wheel and Return reach controls (ui/control_input.h) on the application
// ("darkTheme").
void apply(QApplication& app);

}  // namespace korvane::app::AppTheme
