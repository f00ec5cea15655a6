// Test doubles of the public-file plug-ins: file dialogs that answer what
// they are told (and can be held open), a URL launcher that records every
// link; and the cases of transfer.json by name.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "channel/platform_plugins.h"
#include "support/vectors.h"

namespace vok::test {

class FakeDialogs final : public channel::FileDialogs {
public:
    QCoro::Task<std::optional<QString>> openFile(QString, QString filter) override {
        ++opens;
        lastFilter = filter;
        // Shows until the test lets go.
        while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // A copy: QCoro moves from an lvalue given to co_return.
        std::optional<QString> answer = openAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString suggestedName, QString filter) override {
        ++saves;
        lastFilter = filter;
        lastSuggested = suggestedName;
        while (holdSave) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        std::optional<QString> answer = saveAnswer;
        co_return answer;
    }
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    bool hold = false;
    bool holdSave = false;
    int opens = 0;
    int saves = 0;
    QString lastFilter;
    QString lastSuggested;
};

class FakeLauncher final : public channel::UrlLauncher {
public:
    bool openUrl(const QByteArray& link) override {
        links.push_back(link);
        return answer;
    }
    bool answer = true;
    std::vector<QByteArray> links;
};

inline const VectorFile& transferVectors() {
    static const VectorFile file = loadVectorFile("transfer.json");
    return file;
}

inline const core::Json& transferCase(std::string_view name) {
    for (const core::Json& c : transferVectors().cases.asArray())
        if (caseName(c) == name) return c;
    throw std::runtime_error("no such vector case");
}

}  // namespace vok::test
