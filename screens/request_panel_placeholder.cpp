/*
 * Shows a disabled notice under the given object name and stores the generation it is handed
 * without acting on it.
 */
#include "screens/request_panel_placeholder.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vok::screens {

RequestPanelPlaceholder::RequestPanelPlaceholder(const QString& identifier, const QString& notice,
                                                 std::uint64_t generation, QWidget* parent)
    : QWidget(parent), m_generation(generation) {
    setObjectName(identifier);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* label = new QLabel(notice, this);
    // Markup in the notice is shown as written, not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setEnabled(false);
    layout->addWidget(label);
}

}  // namespace vok::screens
