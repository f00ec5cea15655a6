// The look of the signer window: a fixed colour scheme derived from the seed
// colour 0xFF205A48 (opaque dark green), in the tones of a light tonal scheme.
// Buttons carry a "look" property, "primary" or "secondary", that the style
// sheet draws; tests read the property instead of comparing pixels.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace vok::screens {

inline constexpr unsigned int SEED_COLOR = 0xFF205A48;
inline constexpr const char* LOOK_PROPERTY = "look";
inline constexpr const char* PRIMARY_LOOK = "primary";
inline constexpr const char* SECONDARY_LOOK = "secondary";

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
    [[nodiscard]] QPalette palette() const;
    [[nodiscard]] QString styleSheet() const;
};

// Sets the button's look and re-polishes it so the style sheet follows.
void setLook(QWidget* button, bool primary);

}  // namespace vok::screens
