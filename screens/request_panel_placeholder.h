// The four request panels of the home screen (guided transfer, funding,
// spend, withdrawal) as they stand until each arrives: a widget under the
// panel's identifier that receives the home screen's generation, so the
// placement and the lock counter are in place for the real panel.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

namespace vok::screens {

class RequestPanelPlaceholder : public QWidget {
public:
    RequestPanelPlaceholder(const QString& identifier, const QString& notice, std::uint64_t generation,
                            QWidget* parent = nullptr);
    [[nodiscard]] std::uint64_t generation() const noexcept { return m_generation; }
    void setGeneration(std::uint64_t generation) noexcept { m_generation = generation; }

private:
    std::uint64_t m_generation;
};

}  // namespace vok::screens
