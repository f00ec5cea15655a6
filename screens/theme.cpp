/*
 * Derives a colour scheme from one seed colour and draws themed buttons, framed fields, section
 * headers and progress bar grooves with it, leaving other controls to the base style. setLook
 * stores a look as a dynamic property; the style reads it back through lookOf whenever it measures
 * or paints, so a control holds no other theme state. Small predicates decide in each override
 * whether a control is handled here or passed on to QProxyStyle. Measuring, text placement and
 * painting share the same constants, so a changed padding or border has to stay consistent across
 * all three.
 */
#include "screens/theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOption>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

namespace vok::screens {

namespace {

// Resting and focused borders take the same room: a control keeps the size it
// was laid out at, so a focus border wider than the space kept for it would
// eat into its text.
constexpr int BORDER = 2;
// Space between a button's border and its text; a text button's is smaller.
constexpr int BUTTON_PAD_X = 20;
constexpr int BUTTON_PAD_Y = 8;
constexpr int TEXT_BUTTON_PAD_X = 12;
constexpr int TEXT_BUTTON_PAD_Y = 4;
// A smaller text is still given this height: a primary or secondary button is at least 20 + 2 * (8
// + 2) = 40 pixels high, a text button 20 + 2 * (4 + 2) = 32.
constexpr int BUTTON_MIN_TEXT_HEIGHT = 20;
constexpr qreal BUTTON_RADIUS = 18;
constexpr qreal TEXT_BUTTON_RADIUS = 4;
// A field: a resting 1px outline and 5px of padding, or a 2px focus border
// and 4px: 6px to the text either way.
constexpr int FIELD_INSET = 6;
constexpr qreal FIELD_RADIUS = 4;
// A section header's padding.
constexpr int SECTION_PAD_X = 2;
constexpr int SECTION_PAD_Y = 6;

// The seed's hue at a lightness tone (0 black .. 100 white) and a chroma scale.
QColor tone(const QColor& seed, int lightness, double chromaScale) {
    // QColor reports hue -1 for a grey, which has no hue; 0 stands in for it.
    const int hue = seed.hslHue() < 0 ? 0 : seed.hslHue();
    const int saturation = static_cast<int>(seed.hslSaturation() * chromaScale);
    // Multiplying before dividing keeps the integer result useful: tone 26 gives 26 * 255 / 100 =
    // 66, while 26 / 100 alone would be 0.
    return QColor::fromHsl(hue, saturation, lightness * 255 / 100);
}

// A null widget or one without the property gives an empty array, which matches none of the looks,
// so callers need no null check of their own.
QByteArray lookOf(const QWidget* widget) {
    return widget == nullptr ? QByteArray() : widget->property(LOOK_PROPERTY).toByteArray();
}

bool isButtonLook(const QByteArray& look) {
    return look == PRIMARY_LOOK || look == SECONDARY_LOOK || look == TEXT_LOOK;
}

// A push button that carries one of the button looks.
bool isThemedButton(const QWidget* widget) {
    return qobject_cast<const QPushButton*>(widget) != nullptr && isButtonLook(lookOf(widget));
}

// The room between a themed button's edge and its text: border and padding.
QSize buttonInset(const QWidget* widget) {
    // Gives 14 by 6 pixels for the text look and 22 by 10 for the others, per side. Both the size
    // and the contents rectangle are computed from this.
    const bool text = lookOf(widget) == TEXT_LOOK;
    return {(text ? TEXT_BUTTON_PAD_X : BUTTON_PAD_X) + BORDER, (text ? TEXT_BUTTON_PAD_Y : BUTTON_PAD_Y) + BORDER};
}

bool isSectionHeader(const QWidget* widget) {
    return qobject_cast<const QToolButton*>(widget) != nullptr && lookOf(widget) == SECTION_LOOK;
}

// A line edit with its own frame (not the inner editor of a spin or combo box).
bool isFramedLineEdit(const QStyleOption* option, const QWidget* widget) {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    // A line edit with its frame switched off reports a line width of 0 and so stays with the base
    // style.
    if (qobject_cast<const QLineEdit*>(widget) == nullptr || frame == nullptr || frame->lineWidth <= 0) return false;
    const QWidget* parent = widget->parentWidget();
    return qobject_cast<const QAbstractSpinBox*>(parent) == nullptr &&
           qobject_cast<const QComboBox*>(parent) == nullptr;
}

bool isTextEdit(const QWidget* widget) {
    return qobject_cast<const QPlainTextEdit*>(widget) != nullptr || qobject_cast<const QTextEdit*>(widget) != nullptr;
}

}  // namespace

// Surfaces take high tones and the text on them low ones (98 against 10), which keeps them
// readable for any seed hue. The error colour is fixed and does not follow the seed.
Theme Theme::fromSeed(QColor seed) {
    Theme t;
    t.seed = seed;
    t.primary = tone(seed, 26, 1.0);
    t.onPrimary = QColor(Qt::white);
    t.primaryContainer = tone(seed, 88, 0.6);
    t.surface = tone(seed, 98, 0.25);
    t.surfaceContainerHighest = tone(seed, 89, 0.12);
    t.onSurface = tone(seed, 10, 0.2);
    t.onSurfaceVariant = tone(seed, 30, 0.15);
    t.outline = tone(seed, 50, 0.1);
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
    // setColor without a group sets the colour for all groups, so the disabled colours must come
    // after the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, outline);
    p.setColor(QPalette::Disabled, QPalette::WindowText, outline);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, outline);
    // A disabled field is filled like a disabled button.
    p.setColor(QPalette::Disabled, QPalette::Base, surfaceContainerHighest);
    return p;
}

// No base style is passed, so QProxyStyle wraps the platform's default one. The style keeps its
// own Theme, and later changes to the caller's do not reach it.
ThemeStyle::ThemeStyle(Theme theme) : m_theme(std::move(theme)) {}

void ThemeStyle::drawButton(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (button == nullptr) return;
    const QByteArray look = lookOf(widget);
    const bool text = look == TEXT_LOOK;
    const bool enabled = (option->state & State_Enabled) != 0;
    QColor fill = look == PRIMARY_LOOK ? m_theme.primary : m_theme.surfaceContainerHighest;
    QColor ink = look == PRIMARY_LOOK ? m_theme.onPrimary : text ? m_theme.primary : m_theme.onSurface;
    if (text) fill = Qt::transparent;
    // Disabled overrides the look's colours: primary and secondary then look the same, and a text
    // button stays without a fill.
    if (!enabled) {
        fill = text ? QColor(Qt::transparent) : m_theme.surfaceContainerHighest;
        ink = m_theme.outline;
    }
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // The radius is capped at half the height, so a low button ends in half circles: a box 30
    // pixels high gets 15 instead of 18.
    const qreal radius = std::min(text ? TEXT_BUTTON_RADIUS : BUTTON_RADIUS, box.height() / 2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(box, radius, radius);
    if ((option->state & State_HasFocus) != 0) {
        painter->setPen(QPen(m_theme.primary, BORDER));
        painter->setBrush(Qt::NoBrush);
        // A pen paints half its width on each side of the path. Moving the path in by half the
        // border keeps the whole stroke inside the button, and the radius shrinks by the same
        // amount to stay parallel to the edge.
        const qreal half = BORDER / 2.0;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(half, half, -half, -half), radius - half, radius - half);
    }
    painter->restore();

    // The base style draws the text from a copy of the option that carries the inset rectangle and
    // the ink. The focus flag is removed because the focus border is already painted above.
    QStyleOptionButton label = *button;
    label.rect = subElementRect(SE_PushButtonContents, option, widget);
    label.palette.setColor(QPalette::ButtonText, ink);
    label.state &= ~State_HasFocus;
    QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
}

void ThemeStyle::drawFieldFrame(const QStyleOption* option, QPainter* painter) const {
    const bool enabled = (option->state & State_Enabled) != 0;
    const bool focused = (option->state & State_HasFocus) != 0;
    // Only the painted stroke changes with focus, 1 or 2 pixels; the text position comes from
    // FIELD_INSET and does not move.
    const int width = focused ? BORDER : 1;
    const qreal half = width / 2.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(enabled ? QColor(Qt::white) : m_theme.surfaceContainerHighest);
    painter->setPen(QPen(focused ? m_theme.primary : m_theme.outline, width));
    painter->drawRoundedRect(QRectF(option->rect).adjusted(half, half, -half, -half), FIELD_RADIUS, FIELD_RADIUS);
    painter->restore();
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    // Either element paints the complete button, label included.
    if ((element == CE_PushButton || element == CE_PushButtonBevel) && isThemedButton(widget)) {
        drawButton(option, painter, widget);
        return;
    }
    // Only the groove is replaced; the bar's filled part and its text still come from the base
    // style.
    if (element == CE_ProgressBarGroove && qobject_cast<const QProgressBar*>(widget) != nullptr) {
        painter->fillRect(option->rect, m_theme.primaryContainer);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    if (element == PE_PanelLineEdit && isFramedLineEdit(option, widget)) {
        drawFieldFrame(option, painter);
        return;
    }
    if (element == PE_FrameLineEdit && isFramedLineEdit(option, widget)) return;  // drawn with the panel
    if (element == PE_Frame && isTextEdit(widget)) {
        drawFieldFrame(option, painter);
        return;
    }
    if (element == PE_PanelButtonTool && isSectionHeader(widget)) return;  // flat
    if (element == PE_FrameFocusRect && isSectionHeader(widget)) {
        painter->save();
        painter->setPen(QPen(m_theme.primary, 1));
        painter->setBrush(Qt::NoBrush);
        // The rectangle is the widget's and not the option's, so the focus line follows the
        // header's outer edge whatever rectangle the caller passes. The half pixel puts the 1px
        // line on whole pixels.
        painter->drawRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    }
    if (element == PE_FrameFocusRect && isThemedButton(widget)) return;  // the focus border is the button's own
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                   const QWidget* widget) const {
    // The base style's own button margins are left out. A text of 60 by 16 gives 60 + 44 = 104 by
    // 20 + 20 = 40 for a primary button, and 88 by 32 for a text button.
    if (type == CT_PushButton && isThemedButton(widget)) {
        const QSize inset = buttonInset(widget);
        return {contents.width() + 2 * inset.width(),
                std::max(contents.height(), BUTTON_MIN_TEXT_HEIGHT) + 2 * inset.height()};
    }
    if (type == CT_LineEdit && isFramedLineEdit(option, widget)) {
        return contents + QSize(2 * FIELD_INSET, 2 * FIELD_INSET);
    }
    if (type == CT_ToolButton && isSectionHeader(widget)) {
        return contents + QSize(2 * SECTION_PAD_X, 2 * SECTION_PAD_Y);
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

// The inverse of sizeFromContents: it takes off the insets added there. If the two differed, text
// would be cut off or sit off centre.
QRect ThemeStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    if (element == SE_PushButtonContents && isThemedButton(widget)) {
        const QSize inset = buttonInset(widget);
        return option->rect.adjusted(inset.width(), inset.height(), -inset.width(), -inset.height());
    }
    if (element == SE_LineEditContents && isFramedLineEdit(option, widget)) {
        return option->rect.adjusted(FIELD_INSET, FIELD_INSET, -FIELD_INSET, -FIELD_INSET);
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // A text edit's frame holds the border and the padding, like a line edit's.
    if (metric == PM_DefaultFrameWidth && isTextEdit(widget)) return FIELD_INSET;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    // Applies to each line edit in a masking echo mode, whether or not it is framed.
    if (hint == SH_LineEdit_PasswordCharacter) return SECRET_MASK;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void useThemeStyle(const Theme& theme) {
    // Asking the application for its style would make the default one first.
    static QPointer<QStyle> installed;
    // The QPointer turns null when the installed style is destroyed, for instance because another
    // style replaced it, and a new one is then made. While the style is in place, a call with a
    // different theme changes nothing.
    if (installed && installed == QApplication::style()) return;
    auto* style = new ThemeStyle(theme);
    // The application takes ownership of the style and deletes it, so it is not freed here.
    QApplication::setStyle(style);
    installed = style;
}

void setLook(QWidget* button, bool primary) {
    // The conditional yields a const char*, so this calls the overload below and not itself.
    setLook(button, primary ? PRIMARY_LOOK : SECONDARY_LOOK);
}

void setLook(QWidget* button, const char* look) {
    const QByteArray before = lookOf(button);
    // An unchanged look returns early and costs neither a layout nor a repaint.
    if (before == look) return;
    button->setProperty(LOOK_PROPERTY, QString::fromLatin1(look));
    // Primary and secondary buttons have one size; other looks another.
    const bool sameSize = isButtonLook(before) && (before == TEXT_LOOK) == (qstrcmp(look, TEXT_LOOK) == 0);
    if (!sameSize) button->updateGeometry();
    // Qt does not repaint a widget when a dynamic property changes, so the new look would
    // otherwise not show until some other repaint.
    button->update();
}

}  // namespace vok::screens
