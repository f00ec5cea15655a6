// The look of the signer window: a fixed colour scheme derived from the seed
// colour 0xFF205A48 (opaque dark green), in the tones of a light tonal scheme,
// given to the window as its palette and drawn by a small style over the
// desktop's own: rounded filled buttons, outlined fields whose focus border
// is as wide as the space kept for it, flat section headers, a thin progress
// bar, and "•" for every character of a secret field. Buttons carry a "look"
// property ("primary", "secondary", "text") that the style draws; tests read
// the property instead of comparing pixels. No style sheet: the first frame
// would pay for parsing and matching one over every widget.
#pragma once

#include <QColor>
#include <QPalette>
#include <QProxyStyle>
#include <QString>

class QWidget;

namespace vok::screens {

inline constexpr unsigned int SEED_COLOR = 0xFF205A48;
inline constexpr const char* LOOK_PROPERTY = "look";
inline constexpr const char* PRIMARY_LOOK = "primary";
inline constexpr const char* SECONDARY_LOOK = "secondary";
// A button drawn as its text alone (the title bar's Lock).
inline constexpr const char* TEXT_LOOK = "text";
// An expandable section's header.
inline constexpr const char* SECTION_LOOK = "section";
// The character a secret field shows for each of its characters: "•".
inline constexpr char16_t SECRET_MASK = u'\u2022';

struct Theme {
    QColor seed;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor surface;
    QColor surfaceContainerHighest;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor error;

    // The scheme of a seed colour: its hue at fixed tones, neutrals with a
    // trace of the hue.
    [[nodiscard]] static Theme fromSeed(QColor seed);
    [[nodiscard]] static Theme standard() { return fromSeed(QColor::fromRgba(SEED_COLOR)); }
    [[nodiscard]] QPalette palette() const;
};

// The theme's style over the desktop's own style. Only controls that carry a
// look, framed line edits, plain text edits and progress bars are drawn here;
// everything else (check boxes, the file dialog's lists) is the desktop's.
class ThemeStyle : public QProxyStyle {
public:
    explicit ThemeStyle(Theme theme);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    [[nodiscard]] QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                         const QWidget* widget) const override;
    [[nodiscard]] QRect subElementRect(SubElement element, const QStyleOption* option,
                                       const QWidget* widget) const override;
    [[nodiscard]] int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    [[nodiscard]] int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                QStyleHintReturn* returnData) const override;

private:
    void drawButton(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawFieldFrame(const QStyleOption* option, QPainter* painter) const;

    Theme m_theme;
};

// Gives the application the theme's style, unless it already has it.
void useThemeStyle(const Theme& theme);

// Sets the button's look ("primary" or "secondary").
void setLook(QWidget* button, bool primary);
// Sets any look; a look of another size lays the button out again.
void setLook(QWidget* button, const char* look);

}  // namespace vok::screens
