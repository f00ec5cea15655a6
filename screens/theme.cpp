/*
 * Derives a colour scheme from one seed colour and hands it to Qt in two forms: a palette for
 * plain widget colours, and a style sheet for shapes, borders and states. Both read the same Theme
 * fields, so fromSeed must have filled them first. Buttons are told apart by a dynamic property
 * that the style sheet's selectors match and setLook changes at run time.
 */
#include "screens/theme.h"

#include <QStyle>
#include <QWidget>

namespace vok::screens {

namespace {

// The seed's hue at a lightness tone (0 black .. 100 white) and a chroma scale.
QColor tone(const QColor& seed, int lightness, double chromaScale) {
    // hslHue() is -1 for a grey seed; hue 0 stands in, and the grey's zero saturation keeps every
    // tone grey.
    const int hue = seed.hslHue() < 0 ? 0 : seed.hslHue();
    const int saturation = static_cast<int>(seed.hslSaturation() * chromaScale);
    // Multiplying before dividing keeps the integer arithmetic from collapsing to 0: tone 26 gives
    // 26 * 255 / 100 = 66.
    return QColor::fromHsl(hue, saturation, lightness * 255 / 100);
}

}  // namespace

Theme Theme::fromSeed(QColor seed) {
    Theme t;
    t.seed = seed;
    // Text and background tones are set far apart for contrast: white on 26 here, 10 on 98 for the
    // surface.
    t.primary = tone(seed, 26, 1.0);
    t.onPrimary = QColor(Qt::white);
    t.primaryContainer = tone(seed, 88, 0.6);
    t.surface = tone(seed, 98, 0.25);
    t.surfaceContainerHighest = tone(seed, 89, 0.12);
    t.onSurface = tone(seed, 10, 0.2);
    t.onSurfaceVariant = tone(seed, 30, 0.15);
    t.outline = tone(seed, 50, 0.1);
    // Fixed, so it stays red whatever the seed's hue.
    t.error = QColor(0xBA, 0x1A, 0x1A);
    return t;
}

QPalette Theme::palette() const {
    QPalette p;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, QColor(Qt::white));
    p.setColor(QPalette::AlternateBase, surfaceContainerHighest);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::Button, surfaceContainerHighest);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    p.setColor(QPalette::PlaceholderText, onSurfaceVariant);
    p.setColor(QPalette::ToolTipBase, surfaceContainerHighest);
    p.setColor(QPalette::ToolTipText, onSurface);
    p.setColor(QPalette::Link, primary);
    // setColor without a group writes all colour groups, so these Disabled entries must come after
    // the general ones or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, outline);
    p.setColor(QPalette::Disabled, QPalette::WindowText, outline);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, outline);
    return p;
}

QString Theme::styleSheet() const {
    // Gives "#rrggbb", dropping alpha. The arguments below fill %1 to %8 by position, so a new
    // colour must keep that order. Field border plus padding stays 6px: 1 + 5 at rest, 2 + 4
    // focused.
    const auto c = [](const QColor& colour) { return colour.name(QColor::HexRgb); };
    // A resting border is as wide as the focused one (transparent, or made up
    // with padding): a control keeps its unfocused size, so a wider focus
    // border would eat into its text.
    return QStringLiteral(
               "QPushButton { border: 2px solid transparent; border-radius: 18px; padding: 8px 20px;"
               " min-height: 20px; }"
               "QPushButton[look=\"primary\"] { background: %1; color: %2; }"
               "QPushButton[look=\"secondary\"] { background: %3; color: %4; }"
               "QPushButton:disabled { background: %5; color: %6; }"
               "QPushButton:focus { outline: none; border: 2px solid %7; }"
               "QPushButton#production-lock { background: transparent; color: %1; border-radius: 4px;"
               " padding: 4px 12px; }"
               "QPushButton#production-lock:focus { border: 2px solid %7; }"
               "QLineEdit, QPlainTextEdit { border: 1px solid %6; border-radius: 4px; padding: 5px;"
               " background: white; color: %4; }"
               "QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid %1; padding: 4px; }"
               "QLineEdit:disabled, QPlainTextEdit:disabled { background: %3; color: %6; }"
               "QLineEdit[echoMode=\"2\"] { lineedit-password-character: 8226; }"
               "QToolButton { border: none; padding: 6px 2px; color: %4; font-weight: 600; }"
               "QToolButton:focus { border: 1px solid %7; }"
               "QProgressBar { border: none; background: %8; max-height: 4px; }"
               "QProgressBar::chunk { background: %1; }")
        .arg(c(primary), c(onPrimary), c(surfaceContainerHighest), c(onSurface), c(surfaceContainerHighest), c(outline),
             c(primary), c(primaryContainer));
}

// The two look values must match the strings spelled out in the style sheet's selectors.
void setLook(QWidget* button, bool primary) {
    const char* look = primary ? PRIMARY_LOOK : SECONDARY_LOOK;
    // A button with no look yet reads as an empty string, so its first call passes; repeated calls
    // skip the restyling.
    if (button->property(LOOK_PROPERTY).toString() == QLatin1String(look)) return;
    button->setProperty(LOOK_PROPERTY, QString::fromLatin1(look));
    // Qt does not re-evaluate property selectors when a dynamic property changes; without this
    // pair the button would keep its old colours.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

}  // namespace vok::screens
